// A scratch folder for one test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillet::testing {

// A fresh folder under the system's temporary folder (TMPDIR), named
// `<prefix>-XXXXXX`, removed with everything in it when the object goes,
// write permission given back first where a test took it away. A folder
// that cannot be made throws std::runtime_error.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "quillet-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `data` to `name` inside the folder (folders in `name` are made)
  // and gives its path; throws as writeFile does.
  std::filesystem::path write(const std::string& name, std::string_view data) const;

  // Leaves the folder in place when the object goes, for inspection.
  void keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

}  // namespace quillet::testing
