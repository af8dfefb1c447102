// Decoding one UTF-8 sequence.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillet::utf8 {

// Why the bytes at the start of a view are no well-formed UTF-8 sequence.
enum class Fault {
  kNone,
  kBadByte,      // a byte that cannot lead a sequence (80-BF, F8-FF), or a
                 // byte in a continuation place that is not 80-BF
  kTruncated,    // the lead byte promises more bytes than the view holds
  kBadSequence,  // well-shaped, but an overlong form, a surrogate
                 // (U+D800-U+DFFF) or a value above U+10FFFF
};

// One decoded code point, or the reason there is none.
struct Rune {
  char32_t value = 0;  // the code point; U+FFFD on a fault
  size_t size = 1;     // bytes taken (1-4); 1 on a fault
  Fault fault = Fault::kNone;
  size_t faultAt = 0;  // offset in the view of the byte at fault:
                       // the lead byte, or for kBadByte the first
                       // bad continuation byte
};

// Decodes the sequence at the start of `s`, which must not be empty. Well
// formed means RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF. The checks run in this order, and the first that fails is the
// one reported: the lead byte (kBadByte at 0), the length (kTruncated at 0),
// each continuation byte (kBadByte at its offset), the value (kBadSequence
// at 0).
Rune decodeRune(std::string_view s);

}  // namespace quillet::utf8
