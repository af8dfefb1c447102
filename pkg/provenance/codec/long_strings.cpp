#include "pkg/provenance/codec/long_strings.h"

#include <cstring>

namespace quillet::json {

LongStrings LongStrings::find(std::string_view text) {
  LongStrings out;
  out.text_ = text;
  const char* const data = text.data();
  const size_t n = text.size();
  size_t ordinal = 0;
  size_t i = 0;
  while (i < n) {
    // Outside strings every quote opens one (the reader allows no comments).
    const void* quote = std::memchr(data + i, '"', n - i);
    if (quote == nullptr) break;
    const size_t begin = static_cast<size_t>(static_cast<const char*>(quote) - data) + 1;
    bool plain = true;
    size_t j = begin;
    while (j < n && data[j] != '"') {
      const auto c = static_cast<unsigned char>(data[j]);
      if (c == '\\') {
        plain = false;
        j += 2;  // the escaped byte cannot close the string
        continue;
      }
      if (c < 0x20 || c > 0x7E) plain = false;
      ++j;
    }
    if (j >= n) break;  // never closed: the reader fails on it
    if (plain && j - begin >= kMinLength) out.spans_.push_back(Span{ordinal, begin, j});
    ++ordinal;
    i = j + 1;
  }
  return out;
}

std::optional<std::string_view> LongStrings::next() {
  const size_t ordinal = seen_++;
  if (nextSpan_ >= spans_.size() || spans_[nextSpan_].ordinal != ordinal) return std::nullopt;
  const Span& s = spans_[nextSpan_++];
  return text_.substr(s.begin, s.end - s.begin);
}

}  // namespace quillet::json
