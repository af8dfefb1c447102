// Writing one text into a named file, with errors in the system's wording.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet::samples {

// Creates `name` (mode 0644 before the umask) or truncates it, writes all of
// `content` and closes it. On failure returns "OP NAME: DESCRIPTION", OP
// being "open", "write" or "close", e.g.
// "open a/b: no such file or directory".
std::optional<std::string> writeFile(const std::string& name, std::string_view content);

// The system's description of `err` in lower case ("permission denied").
std::string describeErrno(int err);

// Writes "panic: MESSAGE", an empty line and the call stack to standard error
// and ends the process with status 2.
[[noreturn]] void panic(std::string_view message);

}  // namespace quillet::samples
