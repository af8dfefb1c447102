// Target names from TUF metadata become file names under the local copy's
// "targets/" folder: an accepted name must stay inside it.
#include <filesystem>
#include <string>

#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/trust/trust_root_client.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name = fuzz::textOf(data, size);
  auto ok = trust::checkTargetName(name);
  if (!ok) {
    const std::string& why = ok.error().message();
    for (char c : why) {
      // Where char is signed, bytes from 0x80 up would be negative; the cast makes them compare as
      // large values.
      const auto u = static_cast<unsigned char>(c);
      require(u >= 0x20 && u < 0x7f, "the refusal quotes the name in printable ASCII");
    }
    return 0;
  }
  require(!name.empty() && name.size() <= 1024, "an accepted name has 1 to 1024 bytes");
  require(name.find('\0') == std::string_view::npos && name.find('\\') == std::string_view::npos,
          "an accepted name has no NUL or backslash");
  const std::filesystem::path base = "/copy/targets";
  // Normalising works on the text alone and needs no such folder on disk. A name like "a/../../x"
  // becomes "/copy/x", whose relative path starts with ".." and fails the check below; an absolute
  // name would replace the base and fail the same way.
  const std::filesystem::path file = (base / std::filesystem::path(name)).lexically_normal();
  const auto rel = file.lexically_relative(base);
  require(!rel.empty() && *rel.begin() != ".." && *rel.begin() != ".", "an accepted name stays inside targets/");
  // A name such as "a/" stays inside the folder but has an empty file name, so it needs this
  // separate check.
  require(file.filename() != "" && file != base, "an accepted name is a file below targets/");
  return 0;
}
