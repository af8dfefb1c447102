// File operations of the trust room: bounded reads, and writes that never
// leave a half-written file behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "pkg/provenance/errors/error.h"

namespace quillet::trust {

// Reads a whole regular file. Errors in the system's wording
// ("open PATH: no such file or directory"); a file longer than `maxBytes`
// fails ("read PATH: file too large").
Result<std::string> readFile(const std::filesystem::path& path, size_t maxBytes = 16u << 20);

// Replaces `path` with `data` atomically: the bytes go to a temporary file in
// the same directory, are flushed to disk, and the file is renamed over
// `path`; the directory is flushed too. On failure `path` is unchanged and no
// temporary file is left.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data);

// Creates `dir` and its missing parents. An existing directory
// is fine; anything else in the way fails.
Status makeDirectories(const std::filesystem::path& dir);

}  // namespace quillet::trust
