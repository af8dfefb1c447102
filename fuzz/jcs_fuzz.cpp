// RFC 8785 canonicalization: canonical text is a fixed point, and a
// number's text reads back as the same double.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/codec/jcs.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto canonical = jcs::internal::canonicalizeText(fuzz::textOf(data, size))) {
    auto again = jcs::internal::canonicalizeText(*canonical);
    require(again.has_value() && *again == *canonical, "canonical text is its own canonical form");
  }
  if (size >= sizeof(double)) {
    double d;
    std::memcpy(&d, data, sizeof d);
    if (std::isfinite(d)) {
      const std::string text = jcs::formatNumber(d);
      require(std::strtod(text.c_str(), nullptr) == d, "a number's text reads back as the same double");
    }
  }
  return 0;
}
