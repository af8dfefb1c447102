// The signed entry timestamp's payload over an arbitrary entry body: when
// it can be made, it is canonical text. (Indexes and times beyond 2^53 are
// written rounded, as doubles, and that text is no exact integer any more;
// the log's numbers are far below.)
#include <nlohmann/json.hpp>

#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/codec/jcs.h"
#include "pkg/provenance/tlog/entry_timestamp.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(ByteView(data, size));
  const auto integratedTime = static_cast<std::int64_t>(in.u64());
  const auto logIndex = static_cast<std::int64_t>(in.u64());
  const auto body = nlohmann::json::parse(asText(in.rest()), nullptr, false);
  if (body.is_discarded()) return 0;
  auto payload = tlog::signedEntryTimestampPayload(body, integratedTime, logIndex, "c0ffee");
  if (!payload) return 0;
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  auto exact = [](std::int64_t v) { return v > -kExact && v < kExact; };
  if (!exact(integratedTime) || !exact(logIndex)) return 0;
  auto again = jcs::internal::canonicalizeText(*payload);
  require(again.has_value() && *again == *payload, "the payload is canonical text");
  return 0;
}
