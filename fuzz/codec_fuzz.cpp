// Base64 (both alphabets) and hex decoding of arbitrary text, with their
// round trips.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/require.h"
#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/hex.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (auto alphabet : {base64::Alphabet::kStandard, base64::Alphabet::kUrlSafe}) {
    auto decoded = base64::decode(text, alphabet);
    if (!decoded) continue;
    // Encoding gives the canonical text of the same bytes (unused low bits
    // may differ from the input's), which decodes back to them.
    const std::string again = base64::encode(*decoded);
    require(again.size() % 4 == 0, "padded base64 length is a multiple of 4");
    auto back = base64::decode(again);
    require(back.has_value() && *back == *decoded, "base64 decode(encode(x)) == x");
    const std::string bare = base64::encode(*decoded, false);
    require(bare == again.substr(0, again.find('=')), "unpadded encoding is the padded one without '='");
  }

  auto bytes = hex::decode(text);
  require(bytes.has_value() == (hex::isHex(text) && text.size() % 2 == 0),
          "hex decodes exactly the even-length hex texts");
  if (bytes) {
    const std::string lower = hex::encode(*bytes);
    require(lower.size() == text.size(), "hex encoding has two digits per byte");
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const char want = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
      require(lower[i] == want, "hex encode(decode(x)) == lower-case x");
    }
  }
  return 0;
}
