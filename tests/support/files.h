// Reading test data (vectors, fixtures) whole.
#pragma once

#include <filesystem>
#include <string>

namespace quillet::testing {

// The whole content of the file at `path`, bytes unchanged. A file that
// cannot be read throws std::runtime_error naming the path, so the running
// test fails there (GoogleTest reports the exception) and never goes on with
// data it does not have.
std::string readFile(const std::filesystem::path& path);

// The path of the real-world vector `rel` inside tests/vectors.
std::filesystem::path vectorPath(const std::filesystem::path& rel);

// readFile(vectorPath(rel)).
std::string readVector(const std::filesystem::path& rel);

}  // namespace quillet::testing
