#include "pkg/provenance/codec/utf8.h"

#include <cstdint>

namespace quillet::utf8 {

Rune decodeRune(std::string_view s) {
  const auto fault = [](Fault f, size_t at) { return Rune{0xFFFD, 1, f, at}; };
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  if (b0 < 0x80) return Rune{b0, 1, Fault::kNone, 0};
  // The lead byte gives the length, its low bits the value's high bits.
  char32_t cp = 0;
  size_t len = 0;
  if ((b0 & 0xE0) == 0xC0) {
    cp = b0 & 0x1F;
    len = 2;
  } else if ((b0 & 0xF0) == 0xE0) {
    cp = b0 & 0x0F;
    len = 3;
  } else if ((b0 & 0xF8) == 0xF0) {
    cp = b0 & 0x07;
    len = 4;
  } else {
    return fault(Fault::kBadByte, 0);
  }
  if (len > s.size()) return fault(Fault::kTruncated, 0);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<std::uint8_t>(s[k]);
    if ((b & 0xC0) != 0x80) return fault(Fault::kBadByte, k);
    cp = (cp << 6) | (b & 0x3F);
  }
  // The smallest value each length may carry; anything less is overlong.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return fault(Fault::kBadSequence, 0);
  }
  return Rune{cp, len, Fault::kNone, 0};
}

}  // namespace quillet::utf8
