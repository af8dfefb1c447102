// Public keys given as bare key material rather than a DER/PEM structure,
// as TUF metadata sometimes lists them, and message digests chosen by name.
#pragma once

#include <string_view>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::crypto {

// A NIST P-256 key from its SEC 1 uncompressed point encoding, 0x04 || X || Y
// (65 bytes), as TUF metadata gives it in hex. Fails for any other length or
// form (compressed, the point at infinity) and when the point is not on the
// curve.
Result<PublicKey> ecP256FromPoint(ByteView point);

// An Ed25519 key from its 32 raw bytes.
Result<PublicKey> ed25519FromRaw(ByteView raw);

// The 32 raw bytes of an Ed25519 key. Fails for a key of another type.
Result<Bytes> ed25519Raw(const PublicKey& key);

// True when `key` is an EC key on NIST P-256.
bool isP256(const PublicKey& key);

// The digest of `data` by the algorithm's TUF name ("sha256", "sha384",
// "sha512"). Fails for any other name ("unsupported hash algorithm %s").
Result<Bytes> digestByName(std::string_view algorithm, ByteView data);

}  // namespace quillet::crypto
