// Hexadecimal codec, and the one set of hex digit helpers every escaper and
// reader uses (no room keeps a digit table of its own).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::hex {

// Decodes hex digits of either case. Fails on an odd length ("odd length hex
// string") or a character that is no hex digit ("invalid byte: U+0067 'g'").
Result<Bytes> decode(std::string_view text);

// Encodes as lower-case hex, two digits per byte, high nibble first.
std::string encode(ByteView data);

// True when every character is a hex digit (either case).
bool isHex(std::string_view text);

enum class Case { kLower, kUpper };

// The hex digit of `nibble` (its low four bits), lower case unless asked.
constexpr char digitOf(unsigned nibble, Case letters = Case::kLower) {
  constexpr char kLowerDigits[] = "0123456789abcdef";
  constexpr char kUpperDigits[] = "0123456789ABCDEF";
  return (letters == Case::kUpper ? kUpperDigits : kLowerDigits)[nibble & 0xF];
}

// Appends the two hex digits of `byte`, high nibble first.
inline void appendByte(std::string& out, std::uint8_t byte, Case letters = Case::kLower) {
  out.push_back(digitOf(byte >> 4, letters));
  out.push_back(digitOf(byte, letters));
}

// The value of a hex digit of either case (0-15), or -1 for any other
// character.
constexpr int valueOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True for 0-9, a-f and A-F.
constexpr bool isHexDigit(char c) { return valueOf(c) >= 0; }

}  // namespace quillet::hex
