/*
 * Checks how text is made printable for a terminal. escapeControls replaces control characters and
 * malformed UTF-8 with \x escapes, and its options can also escape non-ASCII characters or cut the
 * output. escapeCut first shortens the text, then escapes what it kept and adds the full length.
 */
#include "pkg/provenance/codec/terminal_text.h"

#include <gtest/gtest.h>

namespace quillet::terminal {
namespace {

TEST(EscapeControls, EscapesControlsAndBrokenBytesOnly) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"plain text, \"quotes\" and \\ stay", "plain text, \"quotes\" and \\ stay"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},  // UTF-8 is kept
      {"a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {std::string_view("nul\0end", 7), "nul\\x00end"},
      {"c1 \xc2\x9b"
       "2J",
       "c1 \\xc2\\x9b2J"},                 // U+009B, the CSI control
      {"lone \x9b", "lone \\x9b"},         // not UTF-8
      {"cut \xe2\x82", "cut \\xe2\\x82"},  // truncated sequence
      {"\xc0\xaf", "\\xc0\\xaf"},          // overlong form
      {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in), c.want) << c.in;
  // Escaped text contains no control characters, so escaping it again changes nothing.
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.want), c.want) << c.in;
}

TEST(EscapeControls, OptionsForQuotedInput) {
  const EscapeOptions all{.nonAscii = EscapeOptions::NonAscii::kEscapeNonAscii};
  EXPECT_EQ(escapeControls("caf\xc3\xa9\n", all), "caf\\xc3\\xa9\\x0a");
  // The cut counts escaped output and is made once four bytes are reached, so "abcd" gets the dots
  // though nothing is missing. An escape is never split: "ab\x0a" runs to six bytes before the
  // cut.
  EXPECT_EQ(escapeControls("abcdef", {.cutAfter = 4}), "abcd...");
  EXPECT_EQ(escapeControls("abcd", {.cutAfter = 4}), "abcd...");
  EXPECT_EQ(escapeControls("abc", {.cutAfter = 4}), "abc");
  EXPECT_EQ(escapeControls("ab\ncd", {.cutAfter = 4}), "ab\\x0a...");
}

TEST(EscapeCut, ShowsTheStartOfALongTextAndItsLength) {
  const std::string c1Body = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "\xc2\x85";  // U+0085, escaped to eight bytes
    return s;
  }();
  struct Case {
    std::string name;
    std::string in;
    // Counts bytes of the input, not of the escaped result. With 5, a three-byte character
    // starting at byte 3 would end at 6, so the cut moves back to 3. With 16, eight two-byte
    // controls are kept and print as 64 bytes.
    size_t limit;
    std::string want;
  } cases[] = {
      {"short text is only escaped", "a\nb", 8, "a\\x0ab"},
      {"exactly the limit", "abcdefgh", 8, "abcdefgh"},
      {"one byte over", "abcdefghi", 8, "abcdefgh\u2026 (9 bytes)"},
      {"controls in the kept part", "\x1b[2J\rxyzzy", 4, "\\x1b[2J\u2026 (10 bytes)"},
      {"a character is not split",
       "abc\xe2\x9c\x93"
       "def",
       5, "abc\u2026 (9 bytes)"},
      {"a four-byte character is not split",
       "a\xf0\x9f\x98\x80"
       "bc",
       4, "a\u2026 (7 bytes)"},
      {"broken bytes are cut where they are", "ab\x80\x80\x80\x80\x80", 5, "ab\\x80\\x80\\x80\u2026 (7 bytes)"},
      {"escaping never multiplies a long body", c1Body, 16,
       "\\xc2\\x85\\xc2\\x85\\xc2\\x85\\xc2\\x85\\xc2\\x85\\xc2\\x85\\xc2\\x85\\xc2\\x85\u2026 (6000 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeCut(c.in, c.limit), c.want) << c.name;
  // Without a limit argument, kShownBytes applies; the expected total of 4097 fixes it at 4096.
  EXPECT_EQ(escapeCut(std::string(kShownBytes + 1, 'x')), std::string(kShownBytes, 'x') + "\u2026 (4097 bytes)");
}

}  // namespace
}  // namespace quillet::terminal
