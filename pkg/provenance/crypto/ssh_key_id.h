// Key IDs in the SSH fingerprint form used by DSSE signatures.
#pragma once

#include <optional>
#include <string>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/public_key.h"

namespace quillet::crypto {

// The key in SSH wire encoding (RFC 4253 / RFC 5656 / RFC 8709): ECDSA on
// P-256, P-384 and P-521, RSA and Ed25519. std::nullopt for any other key
// (another curve, another algorithm), which has no SSH form.
std::optional<Bytes> sshWireEncoding(const PublicKey& key);

// "SHA256:" + unpadded standard base64 of SHA-256(sshWireEncoding(key));
// empty when the key has no SSH form.
std::string sshKeyId(const PublicKey& key);

}  // namespace quillet::crypto
