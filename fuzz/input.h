// Small helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/provenance/codec/bytes.h"

namespace quillet::fuzz {

inline std::string_view textOf(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Reads fixed-size numbers off the front of the input; zero once used up.
class Reader {
 public:
  explicit Reader(ByteView input) : rest_(input) {}
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const std::uint8_t b = rest_.front();
    rest_ = rest_.subspan(1);
    return b;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  ByteView rest() const { return rest_; }

 private:
  ByteView rest_;
};

// Inputs made of several named files (a certificate chain, a repository's
// metadata): each part starts with a line "@@ NAME" and runs up to the
// newline before the next such line, or to the end. Text before the first
// part is ignored.
using Parts = std::vector<std::pair<std::string_view, std::string_view>>;

inline Parts splitParts(std::string_view input) {
  constexpr std::string_view kMark = "@@ ";
  Parts parts;
  size_t at = 0;
  if (input.substr(0, kMark.size()) != kMark) {
    at = input.find("\n@@ ");
    if (at != std::string_view::npos) ++at;
  }
  while (at != std::string_view::npos && at < input.size()) {
    const size_t nameStart = at + kMark.size();
    const size_t nameEnd = input.find('\n', nameStart);
    if (nameEnd == std::string_view::npos) {
      parts.emplace_back(input.substr(nameStart), std::string_view());
      break;
    }
    const size_t next = input.find("\n@@ ", nameEnd);
    const size_t end = next == std::string_view::npos ? input.size() : next;
    parts.emplace_back(input.substr(nameStart, nameEnd - nameStart), input.substr(nameEnd + 1, end - nameEnd - 1));
    at = next == std::string_view::npos ? next : next + 1;
  }
  return parts;
}

// The input splitParts reads back as `parts`.
inline std::string joinParts(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string out;
  for (const auto& [name, content] : parts) {
    if (!out.empty()) out += '\n';
    out += "@@ " + name + "\n" + content;
  }
  return out;
}

}  // namespace quillet::fuzz
