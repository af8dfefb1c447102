// Semantic versions as the user gives them, and the field readers of the
// version check. The canonical form is a valid version, a fixed point, and
// keeps the major part.
#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/refs.h"
#include "pkg/provenance/semver.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view v = fuzz::textOf(data, size);
  const bool valid = semver::isValid(v);
  const std::string major = semver::major(v), canonical = semver::canonical(v);
  require(valid == !major.empty() && valid == !canonical.empty(), "major and canonical are empty exactly when invalid");
  if (valid) {
    require(semver::isValid(canonical), "the canonical form is valid");
    require(semver::canonical(canonical) == canonical, "canonical is idempotent");
    require(semver::major(canonical) == major, "canonical keeps the major part");
    require(canonical.starts_with(major + "."), "the canonical form starts with the major part");
  }
  for (size_t field = 0; field < 4; ++field) (void)extractFromVersion(v, field);
  (void)minorVersion(v);
  (void)patchVersion(v);
  return 0;
}
