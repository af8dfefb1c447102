#include "pkg/provenance/codec/fold.h"

#include <gtest/gtest.h>

#include <tuple>

namespace quillet {
namespace {

TEST(EqualFold, Table) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"", "", true},
      {"refs/heads/Main", "REFS/HEADS/main", true},
      {"main", "mai", false},
      {"main", "main ", false},
      {"\xE2\x84\xAA", "k", true},                       // Kelvin sign
      {"\xC5\xBF", "S", true},                           // long s
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true},  // é / É
      {"\xCF\x82", "\xCE\xA3", true},                    // final sigma / capital sigma
      {"\xff", "\xfe", true},                            // invalid bytes stand for U+FFFD
      {"\xff", "\xEF\xBF\xBD", true},
      {"\xC4\xB0", "i", false},  // dotted capital I
      {"\xC4\xB1", "I", false},  // dotless i
      {"\xc3", "\xc3\xa9", false},
      {"a", "\xc3\xa1", false},
  };
  for (const auto& [a, b, want] : cases) {
    EXPECT_EQ(equalFold(a, b), want) << a << " vs " << b;
    EXPECT_EQ(equalFold(b, a), want) << b << " vs " << a;
  }
}

}  // namespace
}  // namespace quillet
