// Property checks inside fuzz targets: a broken property is a crash, so that
// libFuzzer keeps the input that shows it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace quillet::fuzz {

inline void require(bool ok, const char* property) {
  if (!ok) {
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
  }
}

}  // namespace quillet::fuzz
