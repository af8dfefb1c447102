// Reading and writing test data (vectors, fixtures, scratch files) whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::testing {

// The whole content of the file at `path`, bytes unchanged. A file that
// cannot be read throws std::runtime_error naming the path, so the running
// test fails there (GoogleTest reports the exception) and never goes on with
// data it does not have.
std::string readFile(const std::filesystem::path& path);

// Writes `bytes` to the file at `path`, replacing what was there, and makes
// the folders above it first. A file that cannot be written throws
// std::runtime_error naming the path.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// The lines of `text` (a program's output, a file), each without its '\n';
// a last line without one counts, an empty text has none.
std::vector<std::string> lines(std::string_view text);

// The path of the real-world vector `rel` inside tests/vectors.
std::filesystem::path vectorPath(const std::filesystem::path& rel);

// readFile(vectorPath(rel)).
std::string readVector(const std::filesystem::path& rel);

}  // namespace quillet::testing
