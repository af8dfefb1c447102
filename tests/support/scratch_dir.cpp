/*
 * Makes a uniquely named folder on disk for a test and deletes the whole tree on destruction,
 * unless told to keep it.
 */
#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <stdexcept>

#include "tests/support/files.h"

namespace quillet::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(std::string_view prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make the scratch folder " + tmpl);
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  if (keep_) return;
  std::error_code ec;
  // Write permission first: some tests take it away.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // An entry gets its permissions back before the iterator advances, because advancing is what
    // descends into it.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path ScratchDir::write(const std::string& name, std::string_view data) const {
  const fs::path p = path_ / name;
  writeFile(p, data);
  return p;
}

}  // namespace quillet::testing
