/*
 * Turns arbitrary bytes into printable text by walking them one character at a time: printable
 * ASCII is copied, and the rest is decoded as UTF-8 and either kept whole or written as hex
 * escapes. The cutting variant shortens its input before escaping it, so the work depends on the
 * limit and not on the length of the text.
 */
#include "pkg/provenance/codec/terminal_text.h"

#include <cstdio>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/codec/utf8.h"

namespace quillet::terminal {
namespace {

void appendEscaped(std::string& out, std::string_view bytes) {
  for (const char ch : bytes) {
    out += "\\x";
    hex::appendByte(out, static_cast<std::uint8_t>(ch));
  }
}

}  // namespace

std::string escapeControls(std::string_view text, const EscapeOptions& options) {
  using NonAscii = EscapeOptions::NonAscii;
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    size_t taken = 1;
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(text.front());
    } else if (c < 0x80 || options.nonAscii == NonAscii::kEscapeNonAscii) {
      appendEscaped(out, text.substr(0, 1));
    } else {
      const utf8::Rune r = utf8::decodeRune(text);
      const bool control = r.fault == utf8::Fault::kNone && r.value >= 0x80 && r.value <= 0x9F;
      if (r.fault != utf8::Fault::kNone) {
        appendEscaped(out, text.substr(0, 1));  // the next byte may start a good sequence
      } else {
        taken = r.size;
        if (control) {
          // A C1 control is escaped byte by byte: U+0085 arrives as C2 85 and leaves as
          // "\xc2\x85".
          appendEscaped(out, text.substr(0, taken));
        } else {
          out.append(text.substr(0, taken));
        }
      }
    }
    text.remove_prefix(taken);
    // Tested only between characters, so no escape is split and the output may pass the limit:
    // with cutAfter 5, "abc" and a newline give the 7 bytes "abc\x0a" before the dots.
    if (options.cutAfter != 0 && out.size() >= options.cutAfter) {
      out += "...";
      break;
    }
  }
  return out;
}

std::string escapeCut(std::string_view text, size_t limit) {
  if (text.size() <= limit) return escapeControls(text);
  // Step back to the start of a character the cut would split: at most three
  // continuation bytes of a four-byte sequence.
  size_t end = limit;
  // With limit 3, the bytes 61 62 E2 82 AC have a continuation byte at 3, so end drops to 2 and
  // "ab" is shown.
  for (size_t back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end = limit;  // not UTF-8 there: cut anyway
  std::string out = escapeControls(text.substr(0, end));
  char tail[48];
  std::snprintf(tail, sizeof tail, "\u2026 (%zu bytes)", text.size());
  return out + tail;
}

}  // namespace quillet::terminal
