// Making text that came from elsewhere (a server's answer, a URL, a mirror's
// error) safe to print on a terminal line.
//
// Every text that reaches standard error from the network passes through
// escapeControls, so that a hostile peer can neither start a line of its own
// (a newline or carriage return) nor send the terminal an escape sequence.
// Text without control characters comes out unchanged (under the default
// policy), so ordinary messages read exactly as sent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet::terminal {

struct EscapeOptions {
  // kKeepUtf8: well-formed UTF-8 characters other than controls are kept as
  // they are. kEscapeNonAscii: every byte outside printable ASCII is escaped
  // (for texts that quote raw input, whose sequences may be cut anywhere).
  enum class NonAscii { kKeepUtf8, kEscapeNonAscii };
  NonAscii nonAscii = NonAscii::kKeepUtf8;
  // When non-zero: once the output holds this many bytes or more, "..." is
  // appended and the rest of the text dropped.
  size_t cutAfter = 0;
};

// `text` with every control character written as "\xHH", one escape per
// byte (lower-case hex): the C0 controls 00-1F (newline and tab included),
// DEL (7F), the C1 controls U+0080-U+009F, and every byte that is no part of
// a well-formed UTF-8 sequence (a lone 9B is a terminal's CSI). Nothing else
// is escaped: not quotes, not backslashes; the text is not meant to be read
// back, only shown.
std::string escapeControls(std::string_view text, const EscapeOptions& options = {});

// Most bytes of one outside text (an error body, a reason) shown on a line.
inline constexpr size_t kShownBytes = 4096;

// `text` escaped as escapeControls does; a text longer than `limit` bytes is
// shown by its first `limit` bytes (fewer when that would split a UTF-8
// character) followed by "… (N bytes)" with its full length, so that
// neither a long text nor the escaping of one makes a huge line.
std::string escapeCut(std::string_view text, size_t limit = kShownBytes);

}  // namespace quillet::terminal
