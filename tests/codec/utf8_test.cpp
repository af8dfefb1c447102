#include "pkg/provenance/codec/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::utf8 {
namespace {

struct Case {
  std::string bytes;
  char32_t value;
  size_t size;
  Fault fault;
  size_t faultAt;
};

TEST(Utf8, DecodesOneRuneOrNamesTheFirstFault) {
  const Case cases[] = {
      {"A", U'A', 1, Fault::kNone, 0},
      {"\xC2\x80", 0x80, 2, Fault::kNone, 0},
      {"\xDF\xBF!", 0x7FF, 2, Fault::kNone, 0},
      {"\xE0\xA0\x80", 0x800, 3, Fault::kNone, 0},
      {"\xEF\xBF\xBF", 0xFFFF, 3, Fault::kNone, 0},
      {"\xF0\x90\x80\x80", 0x10000, 4, Fault::kNone, 0},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, Fault::kNone, 0},
      // A byte that leads nothing.
      {"\x80", 0xFFFD, 1, Fault::kBadByte, 0},
      {"\xF8\x80\x80\x80\x80", 0xFFFD, 1, Fault::kBadByte, 0},
      // Too short for its lead byte, even when the byte present is no
      // continuation byte: the length is checked first.
      {"\xE2\x82", 0xFFFD, 1, Fault::kTruncated, 0},
      {"\xE2\x41", 0xFFFD, 1, Fault::kTruncated, 0},
      // The first bad continuation byte is the one named.
      {"\xE2\x82\x41", 0xFFFD, 1, Fault::kBadByte, 2},
      {"\xF0\x41\x41\x41", 0xFFFD, 1, Fault::kBadByte, 1},
      // Overlong forms, surrogates, values above U+10FFFF.
      {"\xC0\x80", 0xFFFD, 1, Fault::kBadSequence, 0},
      {"\xE0\x9F\xBF", 0xFFFD, 1, Fault::kBadSequence, 0},
      {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, Fault::kBadSequence, 0},
      {"\xED\xA0\x80", 0xFFFD, 1, Fault::kBadSequence, 0},
      {"\xED\xBF\xBF", 0xFFFD, 1, Fault::kBadSequence, 0},
      {"\xF4\x90\x80\x80", 0xFFFD, 1, Fault::kBadSequence, 0},
      {"\xF7\xBF\xBF\xBF", 0xFFFD, 1, Fault::kBadSequence, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Rune r = decodeRune(c.bytes);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_EQ(r.faultAt, c.faultAt);
  }
}

}  // namespace
}  // namespace quillet::utf8
