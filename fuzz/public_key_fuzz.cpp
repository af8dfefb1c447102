// Public keys as they arrive from outside: PEM or DER, SubjectPublicKeyInfo
// or PKCS #1 (log and CT log keys), bare P-256 points and Ed25519 keys (TUF
// metadata).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/require.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/crypto/raw_keys.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto key : {crypto::PublicKey::fromPem(text), crypto::PublicKey::fromDer(bytes), crypto::ecP256FromPoint(bytes),
                   crypto::ed25519FromRaw(bytes)}) {
    if (!key) continue;
    (void)key->type();
    const Bytes spki = key->spkiDer();
    auto again = crypto::PublicKey::fromDer(spki);
    require(again.has_value() && again->spkiDer() == spki, "a key's SubjectPublicKeyInfo reads back as itself");
    (void)crypto::SignatureVerifier::forKey(*key);
  }
  return 0;
}
