#include "cmd/quillet/identity_json.h"

#include <array>
#include <cstdint>

namespace quillet {
namespace {

// Length of the well-formed UTF-8 sequence starting at s[i] (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0 when the byte
// there starts none.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = at(i);
  if (b0 < 0x80) return 1;
  size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return len;
}

void appendUnicodeEscape(std::string& out, unsigned code) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(code >> shift) & 0xF];
}

}  // namespace

std::string jsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': appendUnicodeEscape(out, b); break;
        default:
          if (b < 0x20) appendUnicodeEscape(out, b);
          else out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const size_t len = utf8SequenceLength(text, i);
    if (len == 0) {
      appendUnicodeEscape(out, 0xFFFD);
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (len == 3 && b == 0xE2 && static_cast<std::uint8_t>(text[i + 1]) == 0x80 &&
        (static_cast<std::uint8_t>(text[i + 2]) & 0xFE) == 0xA8) {
      appendUnicodeEscape(out, 0x2028 + (static_cast<std::uint8_t>(text[i + 2]) - 0xA8));
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string indentedJsonObject(std::span<const std::pair<std::string_view, std::string_view>> members) {
  if (members.empty()) return "{}";
  std::string out = "{\n";
  for (size_t i = 0; i < members.size(); ++i) {
    out += '\t';
    out += jsonQuote(members[i].first);
    out += ": ";
    out += jsonQuote(members[i].second);
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  out += '}';
  return out;
}

std::string identityJson(const WorkflowIdentity& id) {
  const std::array<std::pair<std::string_view, std::string_view>, 5> members = {{
      {"caller", id.CallerRepository},
      {"commit", id.CallerHash},
      {"job_workflow_ref", id.JobWobWorkflowRef},
      {"trigger", id.Trigger},
      {"issuer", id.Issuer},
  }};
  return indentedJsonObject(members);
}

}  // namespace quillet
