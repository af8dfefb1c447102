// The TUF root metadata compiled into quillet: the trust anchor used when the
// local copy holds no root yet (data/tuf/README.md records its origin).
#pragma once

#include <string_view>

namespace quillet::trust {

// The raw JSON, byte for byte as shipped.
std::string_view shippedRootMetadata();

}  // namespace quillet::trust
