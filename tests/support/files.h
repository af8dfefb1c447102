// Reading test data (vectors, fixtures) whole.
#pragma once

#include <filesystem>
#include <string>

namespace quillet::testing {

// The whole content of the file at `path`, bytes unchanged. A file that
// cannot be opened fails the running test (naming the path) and reads as "".
std::string readFile(const std::filesystem::path& path);

}  // namespace quillet::testing
