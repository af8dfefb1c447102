// The one error type of quillet.
//
// An `Error` carries a message and at most one cause. Identity is by address:
// every `Error` made by `Error::sentinel` is distinct from every other, even
// when the messages are equal, and `is(err, sentinel)` is true when `err` is
// that sentinel or wraps it at any depth. Callers never compare message texts.
//
// Messages are built by `errorf`, a small printf-like formatter with the verbs
// the project uses: %s (text), %d (integer), %v (text, integer or an error's
// message) and %w (an error's message; that error becomes the cause). At most
// one %w per format.
//
// Fallible functions return `Result<T>` (`std::expected<T, Error>`) or
// `Status` (`Result<void>`).
#pragma once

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

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

namespace detail {
using FormatArg = std::variant<std::string_view, std::int64_t, std::uint64_t, const Error*>;

inline FormatArg toArg(const Error& e) { return &e; }
inline FormatArg toArg(std::string_view s) { return s; }
inline FormatArg toArg(const std::string& s) { return std::string_view(s); }
inline FormatArg toArg(const char* s) { return std::string_view(s); }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
inline FormatArg toArg(T v) {
  if constexpr (std::is_signed_v<T>) return static_cast<std::int64_t>(v);
  else return static_cast<std::uint64_t>(v);
}

Error format(std::string_view fmt, const std::vector<FormatArg>& args);
}  // namespace detail

// Builds an error from a format; see the header comment for the verbs. A verb
// without a matching argument, or an argument of the wrong kind, is written as
// "%!v(MISSING)" / "%!v(BAD)" so that a mistake is visible rather than fatal.
template <class... Args>
Error errorf(std::string_view fmt, const Args&... args) {
  return detail::format(fmt, {detail::toArg(args)...});
}

// Like errorf, but returns only the text (no cause is kept).
template <class... Args>
std::string sprintf(std::string_view fmt, const Args&... args) {
  return detail::format(fmt, {detail::toArg(args)...}).message();
}

}  // namespace quillet
