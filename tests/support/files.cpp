/*
 * Moves whole files in and out of memory for tests, splits text into lines, and finds test vectors
 * under QUILLET_VECTORS_DIR.
 */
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

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  // An error in making the folders is not raised here; with the folder missing, the open below
  // fails and the flush check throws.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write test file " + path.string());
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  // The text "a\n\nb" gives "a", "" and "b". After a final newline `start` equals the size, so the
  // loop ends without adding an empty line.
  for (size_t start = 0; start < text.size();) {
    const size_t nl = text.find('\n', start);
    out.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    start = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return out;
}

std::filesystem::path vectorPath(const std::filesystem::path& rel) {
  return std::filesystem::path(QUILLET_VECTORS_DIR) / rel;
}

std::string readVector(const std::filesystem::path& rel) { return readFile(vectorPath(rel)); }

}  // namespace quillet::testing
