/*
 * Checks percent-encoding of text and the hex digit helpers, each against expected output written
 * out by hand or worked out separately.
 */
#include "pkg/provenance/codec/percent.h"

#include <gtest/gtest.h>

#include "pkg/provenance/codec/hex.h"

namespace quillet {
namespace {

TEST(Percent, KeepsUnreservedAndWhatIsAskedOnly) {
  struct Case {
    std::string text;
    // Characters left as they are besides the unreserved ones; "/" keeps path separators.
    std::string alsoKeep;
    std::string want;
  } cases[] = {
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"a/b c", "", "a%2Fb%20c"},
      {"a/b c", "/", "a/b%20c"},
      {"../x", "", "..%2Fx"},
      {"%", "", "%25"},
      {std::string("\0\x7f\xff", 3), "", "%00%7F%FF"},
      {"\xc3\xa9", "/", "%C3%A9"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent::encode(c.text, c.alsoKeep), c.want) << c.want;
}

TEST(Hex, DigitHelpers) {
  std::string out;
  // Each byte gives two digits, so 0x0f must yield "0f". Lower case is the default.
  for (const std::uint8_t b : {0x00, 0x0f, 0xa5, 0xff}) hex::appendByte(out, b);
  hex::appendByte(out, 0xab, hex::Case::kUpper);
  EXPECT_EQ(out, "000fa5ffAB");
  EXPECT_EQ(hex::digitOf(0x1c), 'c');  // only the low nibble counts
  // Covers all 256 byte values; anything that is no hex digit must give -1.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const int want = (ch >= '0' && ch <= '9')   ? ch - '0'
                     : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                     : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                                : -1;
    EXPECT_EQ(hex::valueOf(ch), want) << c;
    EXPECT_EQ(hex::isHexDigit(ch), want >= 0) << c;
  }
}

}  // namespace
}  // namespace quillet
