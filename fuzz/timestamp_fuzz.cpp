// RFC 3161 timestamps as a bundle carries them: any bytes read as a
// response or a bare token, then verified over a message with the anchors
// and untrusted certificates the input names. Parts: "stamp" (DER),
// "message", any number of "anchor" and "untrusted" (DER certificates).
// Reading or verifying never crashes, and a stamp that verifies over the
// message does not over any other.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/crypto/certificate.h"
#include "pkg/provenance/crypto/timestamp.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView stampDer, message;
  std::vector<crypto::Certificate> anchors, untrusted;
  for (const auto& [name, content] : fuzz::splitParts(fuzz::textOf(data, size))) {
    const ByteView bytes = asBytes(content);
    if (name == "stamp") stampDer = bytes;
    if (name == "message") message = bytes;
    if (name != "anchor" && name != "untrusted") continue;
    auto cert = crypto::Certificate::fromDer(bytes);
    if (!cert) continue;
    (name == "anchor" ? anchors : untrusted).push_back(std::move(*cert));
  }
  auto stamp = crypto::SignedTimestamp::fromDer(stampDer);
  if (!stamp) return 0;
  const Status verified = stamp->verify(message, anchors, untrusted);
  if (!verified) {
    require(!verified.error().message().empty(), "a refusal says why");
    return 0;
  }
  Bytes other(message.begin(), message.end());
  other.push_back(0);
  require(!stamp->verify(other, anchors, untrusted), "a stamp verifies over its own message only");
  return 0;
}
