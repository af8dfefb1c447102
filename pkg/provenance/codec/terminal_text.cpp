#include "pkg/provenance/codec/terminal_text.h"

#include <string>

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
          appendEscaped(out, text.substr(0, taken));
        } else {
          out.append(text.substr(0, taken));
        }
      }
    }
    text.remove_prefix(taken);
    if (options.cutAfter != 0 && out.size() >= options.cutAfter) {
      out += "...";
      break;
    }
  }
  return out;
}

std::string escapeCut(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return escapeControls(text);
  std::string out = escapeControls(text.substr(0, maxBytes));
  out += "\xe2\x80\xa6 (";  // U+2026, the ellipsis
  out += std::to_string(text.size());
  out += " bytes)";
  return out;
}

}  // namespace quillet::terminal
