// Byte buffers shared by every room.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Views the characters of a text as bytes (no copy).
inline ByteView asBytes(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
// Views bytes as characters (no copy).
inline std::string_view asText(ByteView b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}
inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string toText(ByteView b) { return std::string(asText(b)); }

// Orders byte strings as their bytes: the order of std::less<Bytes>, about which
// g++ 12 warns with an impossible memcmp bound.
struct BytesLess {
  bool operator()(const Bytes& a, const Bytes& b) const { return asText(a) < asText(b); }
};

}  // namespace quillet
