#include "pkg/provenance/trust/shipped_root.h"

#include <cstddef>

namespace quillet::trust {

// Defined in the source generated from data/tuf/root.json at build time.
extern const unsigned char kShippedRootData[];
extern const std::size_t kShippedRootDataSize;

std::string_view shippedRootMetadata() {
  return std::string_view(reinterpret_cast<const char*>(kShippedRootData), kShippedRootDataSize);
}

}  // namespace quillet::trust
