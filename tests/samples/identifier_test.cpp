/*
 * Pins the text that randomIdentifier builds from sixteen source bytes: 32 lowercase hex digits
 * without dashes, with the version digit forced at index 12 and the variant bits at index 16.
 * Scripted sources make the result exact, while the default source allows checks of the fixed
 * digits, the alphabet and repeats.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "samples/stampshow/stamps.h"

namespace quillet::samples {
namespace {

TEST(RandomIdentifier, FromSource) {
  struct Case {
    const char* name;
    RandomSource source;
    std::string want;
  } cases[] = {
      {"zeros",
       [](std::span<unsigned char> b) {
         std::memset(b.data(), 0, b.size());
         return true;
       },
       "00000000000040008000000000000000"},
      {"ones",
       [](std::span<unsigned char> b) {
         std::memset(b.data(), 0xff, b.size());
         return true;
       },
       "ffffffffffff4fffbfffffffffffffff"},
      {"counting",
       [](std::span<unsigned char> b) {
         // Sixteen bytes become 00, 11 and so on up to ff, so a misplaced byte shows. Byte 6 turns
         // from 66 to 46, while byte 8 keeps 88 because its top two bits are already 10.
         for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 17);
         return true;
       },
       "00112233445546778899aabbccddeeff"},
      {"failing", [](std::span<unsigned char>) { return false; }, ""},
      // A source that fills part of the buffer and then fails must not leak
      // the partial bytes into an identifier.
      {"partial",
       [](std::span<unsigned char> b) {
         std::memset(b.data(), 0x5a, b.size() / 2);
         return false;
       },
       ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(randomIdentifier(c.source), c.want) << c.name;
  }
}

TEST(RandomIdentifier, SystemSourceDrawsFreshVersion4Identifiers) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const std::string id = randomIdentifier();
    ASSERT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(id[12], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace quillet::samples
