/*
 * Turns base64 text into bytes and back. Decoding looks each character up in a table built at
 * compile time, gathers four 6-bit values into a 24-bit number and cuts that into up to three
 * bytes; encoding runs the same steps in reverse. decode is a thin wrapper that hands an empty
 * buffer to decodeAppend, where the acceptance rules are applied.
 */
#include "pkg/provenance/codec/base64.h"

#include <array>

namespace quillet::base64 {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<std::int8_t, 256>;

// Maps a byte to its position in the alphabet, or to -1 when it is not a member. Covering all 256
// byte values means the lookup needs no range check.
constexpr Table makeTable(std::string_view alphabet) {
  Table t{};
  for (auto& v : t) v = -1;
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr Table kStdTable = makeTable(kStd);
constexpr Table kUrlTable = makeTable(kUrl);

Error illegalAt(size_t offset) { return errorf("illegal base64 data at input byte %d", offset); }

}  // namespace

Result<Bytes> decode(std::string_view text, Alphabet alphabet) {
  Bytes out;
  if (auto s = decodeAppend(text, out, alphabet); !s) return fail(s.error());
  return out;
}

Status decodeAppend(std::string_view text, Bytes& out, Alphabet alphabet) {
  const Table& table = alphabet == Alphabet::kStandard ? kStdTable : kUrlTable;
  const size_t before = out.size();
  // Room for the whole groups plus one more, so appending does not reallocate: 8 characters
  // reserve 9 further bytes.
  out.reserve(before + text.size() / 4 * 3 + 3);
  // Hides the function of the same name so that each failure also cuts `out` back to its former
  // length.
  auto illegalAt = [&](size_t offset) {
    out.resize(before);
    return base64::illegalAt(offset);
  };
  std::uint32_t quad[4];
  size_t have = 0;        // characters collected in the current group
  size_t pads = 0;        // "=" seen in the current group
  size_t groupStart = 0;  // offset of the current group's first character
  bool finished = false;  // a padded group ended the data
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    if (finished) return fail(illegalAt(i));
    if (have == 0) groupStart = i;
    if (c == '=') {
      // Padding may only fill positions 3 and 4 of a group.
      if (have < 2) return fail(illegalAt(i));
      ++pads;
      ++have;
    } else {
      // Once a "=" was seen, only another "=" may fill the group, so "YQ=x" fails at offset 3.
      if (pads > 0 || table[c] < 0) return fail(illegalAt(i));
      quad[have++] = static_cast<std::uint32_t>(table[c]);
    }
    if (have == 4) {
      const size_t data = 4 - pads;
      if (pads == 1 && data != 3) return fail(illegalAt(i));
      std::uint32_t v = 0;
      // Padding counts as zero bits. For "YWI=" the values 24, 22 and 8 give 0x616200, and with
      // three data characters only 0x61 and 0x62 are written.
      for (size_t k = 0; k < 4; ++k) v = (v << 6) | (k < data ? quad[k] : 0);
      out.push_back(static_cast<std::uint8_t>(v >> 16));
      if (data >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
      if (data == 4) out.push_back(static_cast<std::uint8_t>(v));
      if (pads > 0) finished = true;
      have = 0;
      pads = 0;
    }
  }
  if (have != 0) {
    // A group cut short: name where the missing padding should have begun.
    return fail(illegalAt(pads > 0 ? text.size() : groupStart + have));
  }
  return {};
}

std::string encode(ByteView data, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kStd[(v >> 18) & 63]);
    out.push_back(kStd[(v >> 12) & 63]);
    out.push_back(kStd[(v >> 6) & 63]);
    out.push_back(kStd[v & 63]);
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    // One or two bytes are left, placed at the top of the 24 bits with zeros below. A single 0x61
    // becomes 0x610000, whose upper two groups are 24 and 16, giving "YQ" and then "==" when
    // padded.
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    out.push_back(kStd[(v >> 18) & 63]);
    out.push_back(kStd[(v >> 12) & 63]);
    if (rest == 2) out.push_back(kStd[(v >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

}  // namespace quillet::base64
