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
  EXPECT_EQ(escapeControls("abcdef", {.cutAfter = 4}), "abcd...");
  EXPECT_EQ(escapeControls("abcd", {.cutAfter = 4}), "abcd...");
  EXPECT_EQ(escapeControls("abc", {.cutAfter = 4}), "abc");
  EXPECT_EQ(escapeControls("ab\ncd", {.cutAfter = 4}), "ab\\x0a...");
}

TEST(EscapeCut, LongTextsShowTheirHeadAndLength) {
  struct Case {
    std::string in;
    size_t maxBytes;
    std::string want;
  } cases[] = {
      {"short\n", 6, "short\\x0a"},
      {"exactly", 7, "exactly"},
      {"one too many", 11, "one too man\xe2\x80\xa6 (12 bytes)"},
      // Only the head is escaped: a byte costs at most four when escaped.
      {std::string(3000, '\x9b'), 4, "\\x9b\\x9b\\x9b\\x9b\xe2\x80\xa6 (3000 bytes)"},
      // A character cut at the edge is escaped byte by byte.
      {"ab\xc3\xa9", 3, "ab\\xc3\xe2\x80\xa6 (4 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeCut(c.in, c.maxBytes), c.want) << c.in.substr(0, 20);
  const std::string body(15u << 20, '\x85');
  EXPECT_EQ(escapeCut(body).size(), kShownBytes * 4 + std::string_view("\xe2\x80\xa6 (15728640 bytes)").size());
}

}  // namespace
}  // namespace quillet::terminal
