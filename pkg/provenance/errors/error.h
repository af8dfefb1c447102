// The one error type of quillet.
//
// An `Error` carries a message and at most one cause. Identity is by address:
// every `Error` made by `Error::sentinel` is distinct from every other, even
// when the messages are equal, and `is(err, sentinel)` is true when `err` is
// that sentinel or wraps it at any depth. Callers never compare message texts.
//
// Messages are built by `errorf`, a small printf-like formatter with the verbs
// the project uses: %s (text), %d (integer), %v (text, integer or an error's
// message; %+v reads the same), %w (an error's message; that error becomes the
// cause) and %% (a percent sign). The format is checked when the program is
// compiled: an unknown verb, a lone '%' at the end, more or fewer arguments
// than verbs, a second %w, or an argument that its verb cannot show (%w of
// anything but an `Error`, %s of a number, %d of a text) does not compile.
// A format that is not a constant goes through `runtimeFormat`, named at
// each such call.
//
// Fallible functions return `Result<T>` (`std::expected<T, Error>`) or
// `Status` (`Result<void>`). Both are [[nodiscard]]: a call whose result is
// dropped without a `(void)` and a reason does not build warning-free.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quillet {

class [[nodiscard]] Error {
 public:
  // A plain error with no cause.
  explicit Error(std::string message);
  // An error whose message is `message` and whose cause is `cause`.
  Error(std::string message, Error cause);

  // Makes a new identity. Meant for namespace-scope constants.
  static Error sentinel(std::string message) { return Error(std::move(message)); }

  const std::string& message() const { return rep_->message; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return rep_->cause.get(); }

  // True when `*this` is `target` or wraps it at any depth.
  bool is(const Error& target) const;

 private:
  struct Rep {
    std::string message;
    std::shared_ptr<const Error> cause;
  };
  std::shared_ptr<const Rep> rep_;
};

inline bool is(const Error& err, const Error& target) { return err.is(target); }

// `std::expected<T, Error>` that must be looked at. Everything `std::expected`
// offers is inherited unchanged (construction from a value or `fail(...)`,
// `has_value`, `value`, `error`, `*`, `->`, comparison with a value).
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};
using Status = Result<void>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

namespace detail {
using FormatArg = std::variant<std::string_view, std::int64_t, std::uint64_t, const Error*>;

// What a verb may show: the kind of one argument.
enum class ArgKind : unsigned char { kText, kInteger, kError, kNone };

template <class T>
consteval ArgKind argKind() {
  if constexpr (std::is_same_v<T, Error>)
    return ArgKind::kError;
  else if constexpr (std::is_convertible_v<const T&, std::string_view>)
    return ArgKind::kText;
  else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    return ArgKind::kInteger;
  else
    return ArgKind::kNone;
}

template <class T>
FormatArg toArg(const T& v) {
  if constexpr (argKind<T>() == ArgKind::kError)
    return &v;
  else if constexpr (argKind<T>() == ArgKind::kText)
    return std::string_view(v);
  else if constexpr (std::is_signed_v<T>)
    return static_cast<std::int64_t>(v);
  else
    return static_cast<std::uint64_t>(v);
}

// Not constant expressions on purpose: reaching one while a format is checked
// stops the compilation, and its name says what is wrong with the format.
void errorf_format_has_an_unknown_verb();
void errorf_format_ends_in_a_lone_percent();
void errorf_format_has_more_verbs_than_arguments();
void errorf_format_has_fewer_verbs_than_arguments();
void errorf_format_has_a_second_w_verb();
void errorf_w_verb_needs_an_Error_argument();
void errorf_s_verb_needs_a_text_argument();
void errorf_d_verb_needs_an_integer_argument();
void errorf_argument_of_no_printable_kind();

// Walks `fmt` as detail::format does and stops the compilation at the first
// verb that does not fit `kinds`.
template <size_t N>
consteval void checkFormat(std::string_view fmt, const std::array<ArgKind, N>& kinds) {
  for (ArgKind k : kinds) {
    if (k == ArgKind::kNone) errorf_argument_of_no_printable_kind();
  }
  size_t next = 0;
  bool wrapped = false;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    if (i + 1 == fmt.size()) errorf_format_ends_in_a_lone_percent();
    char verb = fmt[++i];
    if (verb == '+' && i + 1 < fmt.size() && fmt[i + 1] == 'v') verb = fmt[++i];
    if (verb == '%') continue;
    if (verb != 's' && verb != 'd' && verb != 'v' && verb != 'w') errorf_format_has_an_unknown_verb();
    if (next == N) errorf_format_has_more_verbs_than_arguments();
    const ArgKind kind = kinds[next++];
    switch (verb) {
      case 's':
        if (kind != ArgKind::kText) errorf_s_verb_needs_a_text_argument();
        break;
      case 'd':
        if (kind != ArgKind::kInteger) errorf_d_verb_needs_an_integer_argument();
        break;
      case 'w':
        if (wrapped) errorf_format_has_a_second_w_verb();
        if (kind != ArgKind::kError) errorf_w_verb_needs_an_Error_argument();
        wrapped = true;
        break;
      default:
        break;
    }
  }
  if (next != N) errorf_format_has_fewer_verbs_than_arguments();
}

Error format(std::string_view fmt, const std::vector<FormatArg>& args);
}  // namespace detail

// A format that is not a constant, so not checked when compiled: a verb
// without a matching argument, or an argument of the wrong kind, is written
// as "%!v(MISSING)" / "%!v(BAD)". Each use says why its format cannot be a
// constant.
struct RuntimeFormat {
  std::string_view text;
};
inline RuntimeFormat runtimeFormat(std::string_view text) { return RuntimeFormat{text}; }

// The format of an errorf or sprintf call with arguments of types `Args`,
// checked when compiled (see the header comment).
template <class... Args>
class FormatString {
 public:
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval FormatString(const S& text) : text_(text) {
    detail::checkFormat(text_, std::array<detail::ArgKind, sizeof...(Args)>{detail::argKind<Args>()...});
  }
  FormatString(RuntimeFormat text) : text_(text.text) {}

  std::string_view get() const { return text_; }

 private:
  std::string_view text_;
};

// Builds an error from a format; see the header comment for the verbs.
template <class... Args>
Error errorf(FormatString<std::type_identity_t<Args>...> fmt, const Args&... args) {
  return detail::format(fmt.get(), {detail::toArg(args)...});
}

// Like errorf, but returns only the text (no cause is kept).
template <class... Args>
std::string sprintf(FormatString<std::type_identity_t<Args>...> fmt, const Args&... args) {
  return detail::format(fmt.get(), {detail::toArg(args)...}).message();
}

}  // namespace quillet
