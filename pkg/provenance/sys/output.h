// Unbuffered output and file errors in the operating system's wording.
#pragma once

#include <string>
#include <string_view>

#include "pkg/provenance/errors/error.h"

namespace quillet::sys {

// Writes `text` to the descriptor with as few write calls as the kernel
// allows (one, for any text a pipe or terminal takes whole). A non-blocking
// descriptor that is full (EAGAIN, EWOULDBLOCK) is waited on with poll until
// it takes more, so a reader that is merely late loses nothing. Fails with the
// system's description of the first write error (a closed descriptor, a full
// device, a pipe with no reader: the caller must ignore SIGPIPE for the last
// to come back as an error).
Status writeAll(int fd, std::string_view text);

// writeAll of `text` and a line feed, gathered into the same write calls
// (no copy of `text` is made); fails as writeAll fails.
Status writeLine(int fd, std::string_view text);

// Diagnostics: a line that cannot be written is dropped, as there is nowhere
// left to report it.
inline void writeStderr(std::string_view text) { (void)writeAll(2, text); }

// The program's result: the caller must know whether it was written.
inline Status writeStdout(std::string_view text) { return writeAll(1, text); }

// Fills each of descriptors 0, 1 and 2 that is closed with /dev/null opened
// read-only, so that no file the program opens later takes its number (a
// statement written to a closed standard output must not land in a file the
// program holds). Writes there still fail, with "bad file descriptor", as on
// a closed descriptor. Meant for the start of main.
void holdStandardDescriptors();

// The operating system's description of `err` in lower case, e.g.
// "no such file or directory".
std::string describeErrno(int err);

// "OP PATH: DESCRIPTION", e.g. "open a.txt: no such file or directory".
Error fileError(std::string_view op, std::string_view path, int err);

}  // namespace quillet::sys
