// The one whole-file reader of the program: the provenance file, trust
// material named on the command line or by the environment, and the files
// of the local TUF copy are all read through it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "pkg/provenance/errors/error.h"

namespace quillet::sys {

inline constexpr size_t kNoSizeLimit = std::numeric_limits<size_t>::max();

// Reads the file at `path` to its end (a regular file in one read as a rule;
// a pipe or device until it ends). Errors in the system's wording:
// "open PATH: no such file or directory", "read PATH: is a directory",
// "read PATH: ..."; a file longer than `maxBytes` fails with
// "read PATH: file too large".
Result<std::string> readFile(const std::filesystem::path& path, size_t maxBytes = kNoSizeLimit);

// The same for a descriptor already open for reading, named `shown` in
// errors; the descriptor stays open.
Result<std::string> readOpenFile(int fd, std::string_view shown, size_t maxBytes = kNoSizeLimit);

}  // namespace quillet::sys
