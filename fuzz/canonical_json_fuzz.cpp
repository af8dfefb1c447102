// The canonical JSON of signed TUF metadata: encoding the decoded canonical
// text gives the same text again.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/codec/canonical_json.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto value = nlohmann::json::parse(fuzz::textOf(data, size), nullptr, false);
  if (value.is_discarded()) return 0;
  auto canonical = canonical_json::encode(value);
  if (!canonical) return 0;
  const auto back = nlohmann::json::parse(*canonical, nullptr, false);
  if (back.is_discarded()) {
    // Control characters are written raw, which a JSON reader refuses.
    require(
        std::any_of(canonical->begin(), canonical->end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
        "canonical text without raw control characters is JSON");
    return 0;
  }
  require(back == value, "canonical text decodes to the same value");
  auto again = canonical_json::encode(back);
  require(again.has_value() && *again == *canonical, "canonical encoding is idempotent");
  return 0;
}
