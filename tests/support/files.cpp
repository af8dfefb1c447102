#include "tests/support/files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillet::testing {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test file " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read test file " + path.string());
  return s.str();
}

std::filesystem::path vectorPath(const std::filesystem::path& rel) {
  return std::filesystem::path(QUILLET_VECTORS_DIR) / rel;
}

std::string readVector(const std::filesystem::path& rel) { return readFile(vectorPath(rel)); }

}  // namespace quillet::testing
