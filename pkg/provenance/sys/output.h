// Unbuffered output and file errors in the operating system's wording.
#pragma once

#include <string>
#include <string_view>

#include "pkg/provenance/errors/error.h"

namespace quillet::sys {

// Writes `text` to the descriptor with as few write calls as the kernel
// allows (one, for any text a pipe or terminal takes whole). Errors, a closed
// descriptor included, are ignored: output must never crash the program.
void writeAll(int fd, std::string_view text);
inline void writeStderr(std::string_view text) { writeAll(2, text); }
inline void writeStdout(std::string_view text) { writeAll(1, text); }
// writeAll of `text` and a line feed, gathered (no copy of `text` is made).
void writeLine(int fd, std::string_view text);

// The operating system's description of `err` in lower case, e.g.
// "no such file or directory".
std::string describeErrno(int err);

// "OP PATH: DESCRIPTION", e.g. "open a.txt: no such file or directory".
Error fileError(std::string_view op, std::string_view path, int err);

}  // namespace quillet::sys
