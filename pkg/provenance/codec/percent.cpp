/*
 * Walks the text byte by byte, copying what may stay and escaping the rest; a "%" is no exception,
 * so encoding "%2F" again gives "%252F".
 */
#include "pkg/provenance/codec/percent.h"

#include "pkg/provenance/codec/hex.h"

namespace quillet::percent {
namespace {

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string encode(std::string_view text, std::string_view alsoKeep) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (unreserved(c) || alsoKeep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // The cast keeps bytes above 0x7F from turning negative where char is signed.
      hex::appendByte(out, static_cast<std::uint8_t>(c), hex::Case::kUpper);
    }
  }
  return out;
}

}  // namespace quillet::percent
