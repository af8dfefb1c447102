/*
 * Implements the shared error value and the run-time half of its message formatter. An error
 * points to an immutable record, so copies share the record and therefore the identity that is()
 * compares. The formatter walks the format once, consumes arguments in order, and remembers the
 * error given to %w so that the result can wrap it.
 */
#include "pkg/provenance/errors/error.h"

namespace quillet {

Error::Error(std::string message) : rep_(std::make_shared<const Rep>(Rep{std::move(message), nullptr})) {}

// The cause is moved in with its own record pointer, so is() still recognises it after wrapping.
Error::Error(std::string message, Error cause)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), std::make_shared<const Error>(std::move(cause))})) {}

bool Error::is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->rep_ == target.rep_) return true;
  }
  return false;
}

namespace detail {

namespace {

// Appends `arg` as `verb` shows it; false when the verb does not take an
// argument of its kind (or is a second %w). The first %w's error becomes
// `cause`.
bool appendArg(std::string& out, char verb, const FormatArg& arg, const Error*& cause) {
  const auto* text = std::get_if<std::string_view>(&arg);
  const auto* signedNumber = std::get_if<std::int64_t>(&arg);
  const auto* unsignedNumber = std::get_if<std::uint64_t>(&arg);
  const auto* error = std::get_if<const Error*>(&arg);
  const auto appendNumber = [&] {
    if (signedNumber != nullptr) out += std::to_string(*signedNumber);
    if (unsignedNumber != nullptr) out += std::to_string(*unsignedNumber);
    return signedNumber != nullptr || unsignedNumber != nullptr;
  };
  switch (verb) {
    case 's':
      if (text == nullptr) return false;
      out.append(*text);
      return true;
    case 'd':
      return appendNumber();
    case 'v':
      if (text != nullptr) {
        out.append(*text);
      } else if (!appendNumber()) {
        // With text and both integer kinds ruled out, the variant can only hold an error pointer.
        out += (*error)->message();
      }
      return true;
    case 'w':
      if (error == nullptr || cause != nullptr) return false;
      out += (*error)->message();
      cause = *error;
      return true;
    default:
      return false;
  }
}

}  // namespace

Error format(std::string_view fmt, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(fmt.size() + 32);
  const Error* cause = nullptr;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out.push_back(c);
      continue;
    }
    char verb = fmt[++i];
    if (verb == '+' && i + 1 < fmt.size()) verb = fmt[++i];  // %+v reads as %v
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    // Format "%s %s" with the single argument "a" gives "a %!s(MISSING)".
    if (next >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    // The argument is used up even when its verb rejects it, so later verbs stay aligned: "%d-%s"
    // with "a" and "b" gives "%!d(BAD)-b". appendArg writes nothing when it returns false.
    if (!appendArg(out, verb, args[next++], cause)) {
      out += "%!";
      out.push_back(verb);
      out += "(BAD)";
    }
  }
  // Copies the cause, so the caller's error needs to live only for the duration of this call.
  if (cause != nullptr) return Error(std::move(out), *cause);
  return Error(std::move(out));
}

}  // namespace detail
}  // namespace quillet
