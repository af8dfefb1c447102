// The proposed entry inside a log entry's body, up to the one signing
// certificate. The first input byte picks whether the rest is the proposed
// entry's JSON (wrapped in base64 as the log sends it) or the body as is.
#include <nlohmann/json.hpp>

#include "fuzz/input.h"
#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/extract_cert.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ByteView rest(data + 1, size - 1);
  tlog::LogEntry entry;
  if (data[0] % 2 == 0) {
    entry.body = nlohmann::json(base64::encode(rest));
  } else {
    entry.body = nlohmann::json::parse(asText(rest), nullptr, false);
    if (entry.body.is_discarded()) return 0;
  }
  if (auto cert = extractCert(entry)) (void)cert->isSelfSigned();
  return 0;
}
