#include "pkg/provenance/codec/fold.h"

#include <locale.h>
#include <wctype.h>

#include <clocale>
#include <cwctype>

#include "pkg/provenance/codec/utf8.h"

namespace quillet {
namespace {

// The C.UTF-8 character classes, made once and never changed; 0 when the C
// library lacks them, in which case only ASCII letters fold.
locale_t unicodeCtype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  return loc;
}

// The code point at the start of `s`, advancing `s` past it; U+FFFD,
// advancing one byte, for a byte that starts no well-formed sequence.
long nextRune(std::string_view& s) {
  const utf8::Rune r = utf8::decodeRune(s);
  s.remove_prefix(r.size);
  return static_cast<long>(r.value);
}

// A representative of r's simple case-folding class. Upper- then
// lower-casing joins the classes with more than two members (k, K and the
// Kelvin sign; s, S and the long s; the Greek sigmas). The dotted and
// dotless i have no simple folding and stay apart from i and I.
long fold(long r) {
  if (r == 0x130 || r == 0x131) return r;
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r - 'A' + 'a' : r;
  const locale_t loc = unicodeCtype();
  if (loc == locale_t(nullptr)) return r;
  const auto w = static_cast<wint_t>(r);
  return static_cast<long>(towlower_l(towupper_l(w, loc), loc));
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const long ra = nextRune(a);
    const long rb = nextRune(b);
    if (ra != rb && fold(ra) != fold(rb)) return false;
  }
  return a.empty() && b.empty();
}

}  // namespace quillet
