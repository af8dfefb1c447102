// Hexadecimal codec.
#pragma once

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

}  // namespace quillet::hex
