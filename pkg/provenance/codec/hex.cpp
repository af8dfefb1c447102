/*
 * Converts between bytes and hex text through the header's digit helpers; decoding fails at the
 * first bad character and then returns no partial bytes.
 */
#include "pkg/provenance/codec/hex.h"

#include <cstdio>

namespace quillet::hex {
namespace {

Error invalidByte(char c) {
  // Where char is signed, byte 0xE9 would otherwise widen to a negative int and print as
  // U+FFFFFFE9.
  const auto u = static_cast<unsigned char>(c);
  char buf[32];
  if (u >= 0x20 && u < 0x7f) {
    std::snprintf(buf, sizeof buf, "U+%04X '%c'", u, c);
  } else {
    std::snprintf(buf, sizeof buf, "U+%04X", u);
  }
  return errorf("invalid byte: %s", std::string_view(buf));
}

}  // namespace

Result<Bytes> decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = valueOf(text[i]);
    if (hi < 0) return fail(invalidByte(text[i]));
    const int lo = valueOf(text[i + 1]);
    if (lo < 0) return fail(invalidByte(text[i + 1]));
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  // The pair loop leaves an odd last character unread; a bad one outranks the length, so "abg"
  // reports 'g'.
  if (text.size() % 2 != 0) {
    if (valueOf(text.back()) < 0) return fail(invalidByte(text.back()));
    return fail("odd length hex string");
  }
  return out;
}

std::string encode(ByteView data) {
  std::string out;
  out.resize(data.size() * 2);
  for (size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = digitOf(data[i] >> 4);
    out[2 * i + 1] = digitOf(data[i]);
  }
  return out;
}

// Length is not checked: empty text and "abc" both pass, though decode rejects "abc".
bool isHex(std::string_view text) {
  for (char c : text) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

}  // namespace quillet::hex
