// Certificates as they arrive from outside: one DER certificate (a log
// entry's), or a PEM bundle (trusted roots).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/require.h"
#include "pkg/provenance/crypto/certificate.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView bytes(data, size);
  if (auto cert = crypto::Certificate::fromDer(bytes)) {
    require(cert->der() == Bytes(bytes.begin(), bytes.end()), "a parsed certificate keeps its exact DER");
    (void)cert->isSelfSigned();
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bundle = crypto::Certificate::allFromPem(text, 8)) {
    require(bundle->size() <= 8, "a PEM bundle respects its count limit");
    for (const auto& c : *bundle) (void)c.isSelfSigned();
  }
  return 0;
}
