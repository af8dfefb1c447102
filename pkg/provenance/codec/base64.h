// Base64 (RFC 4648) codecs with exact, documented acceptance rules.
#pragma once

#include <string>
#include <string_view>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::base64 {

enum class Alphabet { kStandard, kUrlSafe };

// Decodes padded base64. Carriage returns and line feeds anywhere in the text
// are skipped; every other character outside the alphabet (spaces, the other
// alphabet's letters) fails, as does a missing or misplaced "=". Unused low
// bits of the last character are ignored.
//
// Errors name the offset of the first offending character in `text`.
Result<Bytes> decode(std::string_view text, Alphabet alphabet = Alphabet::kStandard);

// decode, appending the bytes to `out` (which keeps what it held); on
// failure `out` is left as it was.
Status decodeAppend(std::string_view text, Bytes& out, Alphabet alphabet = Alphabet::kStandard);

// Encodes with the standard alphabet; `pad` adds the "=" filling.
std::string encode(ByteView data, bool pad = true);

}  // namespace quillet::base64
