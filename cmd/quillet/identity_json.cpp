/*
 * Renders a workflow identity as indented JSON. identityJson pairs fixed names with the identity's
 * fields, indentedJsonObject lays the pairs out one per line, and jsonQuote escapes each name and
 * value. jsonQuote works in a single pass, taking ASCII byte by byte and other text one UTF-8
 * sequence at a time.
 */
#include "cmd/quillet/identity_json.h"

#include <array>
#include <cstdint>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/codec/utf8.h"

namespace quillet {
namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when the
// byte there starts none.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  const utf8::Rune r = utf8::decodeRune(s.substr(i));
  return r.fault == utf8::Fault::kNone ? r.size : 0;
}

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  // Goes from the top four bits down: 0x2028 gives 2, 0, 2, 8. The shifted value still holds the
  // higher bits (0x2028 >> 8 is 0x20), so digitOf has to go by the low four.
  for (int shift = 12; shift >= 0; shift -= 4) out += hex::digitOf(code >> shift);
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
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          appendUnicodeEscape(out, b);
          break;
        default:
          if (b < 0x20)
            appendUnicodeEscape(out, b);
          else
            out += static_cast<char>(b);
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
      // The mask 0xFE accepts both A8 and A9; the difference of 0 or 1 then selects 2028 or 2029.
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
  // The pairs only view the strings of `id`; the output is built before they go away.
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
