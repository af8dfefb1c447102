// A small command-line flag parser with the project's conventions:
//
//  * "-name" and "--name" are the same flag; "-name=value", "-name value".
//  * "--" ends the scan and is consumed; a non-flag argument or a lone "-"
//    ends the scan and is left in `args()`.
//  * Errors: "bad flag syntax: %s", "flag needs an argument: -%s",
//    "flag provided but not defined: -%s", and for a value that a `Value`
//    rejects "invalid value %q for flag -%s"; each ends the program with
//    status 2 after the message line and the usage listing on standard error.
//  * "-h"/"-help" (one or two dashes), when not defined, end the program with
//    status 0 after the usage listing.
//  The parser never ends the process itself: `parse` returns the `Exit` for
//  `main` to carry out.
//  * A flag given twice keeps its last value.
//
// The usage listing (always on standard error):
//   Usage of PROGRAM:
//     -NAME KIND
//       \tUSAGE (default "DEFAULT")
// with flags in ascending byte order of their names. KIND is "string" for a
// text flag and "value" for any other; every newline of USAGE is followed by
// four spaces and a tab; the default is shown (quoted by `quote`) only when
// it is not the empty text.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::flags {

// A flag value that parses itself from text (a repeatable list, say).
class Value {
 public:
  virtual ~Value() = default;
  // Appends or replaces; returning false rejects the value.
  virtual bool set(std::string_view text) = 0;
  // The current value as text; compared with the default's text.
  virtual std::string string() const = 0;
};

// Double-quotes `text` for display: '"' and '\\' get a backslash; \a \b \f \n
// \r \t \v are written so; other control characters and bytes that are no
// valid UTF-8 become \xNN; other characters that are not printable become
// \uNNNN or \UNNNNNNNN (lower-case hex). Printable UTF-8 stays as it is.
std::string quote(std::string_view text);

// How a parse ends the program: `text` goes to standard error, then the
// program exits with `status`.
struct Exit {
  int status;
  std::string text;

  // Writes `text` to standard error in one write and returns `status`, for
  // `main` to return.
  int report() const;
};

class FlagSet {
 public:
  explicit FlagSet(std::string program);

  // A text flag ("string" in the usage listing). The returned reference
  // stays valid for the FlagSet's lifetime.
  std::string& stringFlag(std::string name, std::string defaultValue, std::string usage);
  // A flag with its own value type ("value" in the usage listing); its
  // default is whatever `value->string()` gives before parsing.
  void var(std::unique_ptr<Value> value, std::string name, std::string usage);

  // Parses `args` (the arguments after the program's name). Returns nothing
  // when the program goes on; for a help request, status 0 and the usage
  // listing; for an error, status 2 and the message, a line feed and the
  // usage listing. Nothing is written.
  [[nodiscard]] std::optional<Exit> parse(const std::vector<std::string>& args);

  // The bare outcome of parsing (for tests and the fuzz target): kOk, kHelp,
  // or kError with `message` set.
  enum class Outcome { kOk, kHelp, kError };
  Outcome tryParse(const std::vector<std::string>& args, std::string* message);

  // True when the parse set the flag named `name` (byte-exact).
  bool isSet(std::string_view name) const;
  // Arguments left after the flags.
  const std::vector<std::string>& args() const;
  // The usage listing text.
  std::string usage() const;

  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillet::flags
