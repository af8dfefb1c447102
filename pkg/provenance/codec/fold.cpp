#include "pkg/provenance/codec/fold.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace quillet {
namespace {

// The C.UTF-8 character classes, made once and never changed; 0 when the C
// library lacks them, in which case only ASCII letters fold.
locale_t unicodeCtype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  return loc;
}

// Decodes one UTF-8 sequence at the start of `s`; returns the code point and
// advances `s`, or returns U+FFFD (advancing one byte) for an invalid one.
long nextRune(std::string_view& s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t len = 0;
  long cp = 0;
  long min = 0;
  if (b0 < 0x80) {
    s.remove_prefix(1);
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  }
  bool ok = len != 0 && s.size() >= len;
  for (size_t i = 1; ok && i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    ok = (b & 0xC0) == 0x80;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    s.remove_prefix(1);
    return 0xFFFD;
  }
  s.remove_prefix(len);
  return cp;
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
