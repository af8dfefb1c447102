// The artifact's SHA-256, streamed from an open file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/provenance/errors/error.h"

namespace quillet {

// Largest piece read from the artifact at once.
inline constexpr size_t kArtifactChunk = 32 * 1024;

// Reads `fd` from its current position to its end in pieces of at most
// kArtifactChunk bytes through SHA-256 and returns the digest as 64
// lower-case hex digits. Memory use does not depend on the file's size.
// Error: "read PATH: DESCRIPTION" (`path` names the file in it).
Result<std::string> hashArtifact(int fd, std::string_view path);

}  // namespace quillet
