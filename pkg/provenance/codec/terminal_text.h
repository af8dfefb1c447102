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
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "pkg/provenance/errors/error.h"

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

class Text;

// The escaper: `outside` escaped and cut as escapeCut does (SIZE_MAX as
// `limit`: escaped whole).
Text shown(std::string_view outside, size_t limit = kShownBytes);

// `text` as it is, for the few texts shown as given: a file path or the
// invocation name as the user typed them, and texts written by rules of their
// own (the identity block's JSON). Never for text from a server or from the
// trust repository.
Text asGiven(std::string_view text);

// A text fit for a terminal line: the program's own words (constants, fixed
// when compiled) and text from elsewhere only as the escaper below wrote it.
// The writers of notices and reasons (sys::writeStderr and the notices the
// trust loaders gather) take only this type, so a text from a server or from
// the trust repository cannot reach them unescaped.
class Text {
 public:
  // Nothing.
  Text() = default;
  // The program's own words: a constant, e.g. Text("**Info** ...\n").
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval Text(const S& words) : own_(words) {}

  std::string_view view() const { return made_ ? std::string_view(*made_) : own_; }
  operator std::string_view() const { return view(); }
  bool empty() const { return view().empty(); }

  Text& operator+=(const Text& more);
  friend Text operator+(Text text, const Text& more) { return text += more; }

 private:
  explicit Text(std::string made) : made_(std::move(made)) {}
  friend Text shown(std::string_view outside, size_t limit);
  friend Text asGiven(std::string_view text);

  std::string_view own_;
  std::optional<std::string> made_;
};

namespace detail {
// What one argument of format() becomes: a Text as it is, any other text
// through shown(), a number unchanged.
inline std::string_view fitted(const Text& text) { return text.view(); }
template <class T>
auto fitted(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(shown(std::string_view(value)).view());
  } else {
    return value;
  }
}
}  // namespace detail

// A line of the program's own words with texts filled in (the verbs of
// errorf: %s, %d, %v), each text argument shown through the escaper unless
// it is a Text already, e.g.
//   format("**Warning** Missing fallback target %s, skipping\n", name)
template <class... Args>
Text format(FormatString<std::type_identity_t<Args>...> fmt, const Args&... args) {
  // The format was checked when compiled, against the arguments as given.
  return asGiven(sprintf(runtimeFormat(fmt.get()), detail::fitted(args)...));
}

}  // namespace quillet::terminal
