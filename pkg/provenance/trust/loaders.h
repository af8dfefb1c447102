// The three loaders of trust material: the log's keys, the CA roots and the
// Certificate Transparency log keys. Each reads an environment setting first
// and the TUF repository's targets otherwise (see trust/trust_root_client.h).
//
// Diagnostic lines ("**Warning** ...") go to standard error.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/certificate.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/net/context.h"

namespace quillet::trust {

enum class KeyStatus { kActive, kExpired, kUnknown };

struct TrustedKey {
  crypto::PublicKey key;
  KeyStatus status = KeyStatus::kActive;
};

// Log ID (lower-case hex SHA-256 of the key's DER SubjectPublicKeyInfo) to
// ECDSA key. std::map: the iteration order is the map's own.
using TrustedLogKeys = std::map<std::string, TrustedKey>;

// Orders byte strings as their bytes: the order of std::less<Bytes>, about which
// g++ 12 warns with an impossible memcmp bound.
struct BytesLess {
  bool operator()(const Bytes& a, const Bytes& b) const { return asText(a) < asText(b); }
};

// Raw SHA-256 of the key's DER SubjectPublicKeyInfo (the RFC 6962 log ID) to key.
using TrustedCtLogKeys = std::map<Bytes, TrustedKey, BytesLess>;

struct CertificateRoots {
  // Self-signed CA certificates: the trust anchors.
  std::vector<crypto::Certificate> roots;
  // The other CA certificates of the same trusted material, offered to path
  // building as untrusted candidates only.
  std::vector<crypto::Certificate> intermediates;
};

// SIGSTORE_REKOR_PUBLIC_KEY (a PEM file; announced by a "**Warning**" line),
// else targets of usage "Rekor" (fallback "rekor.pub"). `ctx` bounds the
// repository's requests. Errors: an unreadable file, a key that is not
// ECDSA; "none of the Rekor public keys have been found"; the TUF client's
// errors.
Result<TrustedLogKeys> LoadTrustedLogKeys(const net::Context& ctx);

// SIGSTORE_ROOT_FILE (a PEM bundle), else targets of usage "Fulcio"
// (fallbacks "fulcio.crt.pem", "fulcio_v1.crt.pem"). Self-signed
// certificates become `roots`, the others `intermediates`. Loaded once per
// process: later calls return the same roots, or the same error. Error:
// "none of the Fulcio roots have been found".
Result<const CertificateRoots*> LoadCertificateRoots();

// SIGSTORE_CT_LOG_PUBLIC_KEY_FILE (PEM, else DER; PKIX or PKCS #1; announced
// by a "**Warning**" line), else targets of usage "CTFE" (fallback
// "ctfe.pub"). Error: "none of the CTFE keys have been found".
Result<TrustedCtLogKeys> LoadTrustedCtLogKeys();

// What LoadCertificateRoots loads once, loaded afresh on every call.
Result<CertificateRoots> loadCertificateRootsUncached();

}  // namespace quillet::trust
