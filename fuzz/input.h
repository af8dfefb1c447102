// Small helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/provenance/codec/bytes.h"

namespace quillet::fuzz {

inline std::string_view textOf(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Reads fixed-size numbers off the front of the input; zero once used up.
class Reader {
 public:
  explicit Reader(ByteView input) : rest_(input) {}
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const std::uint8_t b = rest_.front();
    rest_ = rest_.subspan(1);
    return b;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  ByteView rest() const { return rest_; }

 private:
  ByteView rest_;
};

}  // namespace quillet::fuzz
