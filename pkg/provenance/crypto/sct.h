// Signed certificate timestamps (SCTs) embedded in a certificate, and their
// check against a Certificate Transparency log's key (RFC 6962).
#pragma once

#include <cstdint>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/certificate.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::crypto {

enum class SctSignatureScheme { kEcdsaSha256, kRsaPkcs1Sha256, kOther };

// One SCT as it stands in the certificate's list. Only a v1 SCT is read
// further: the other fields are empty for any other version.
struct Sct {
  bool v1 = false;
  Bytes logId;                    // SHA-256 of the log key's DER SubjectPublicKeyInfo
  std::uint64_t timestampMs = 0;  // milliseconds since the epoch
  Bytes extensions;               // the SCT's own extensions field
  SctSignatureScheme scheme = SctSignatureScheme::kOther;
  Bytes signature;
};

// The SCTs of the certificate's SCT list extension (1.3.6.1.4.1.11129.2.4.2)
// in list order; empty when it has no such extension or the list is empty.
// Errors: OpenSSL's reason ("cannot read the embedded SCT list" when it
// gives none) when the list cannot be read.
Result<std::vector<Sct>> embeddedScts(const Certificate& cert);

// What a precertificate entry's SCT signs besides its own fields.
struct PrecertificateEntry {
  Bytes issuerKeyHash;  // SHA-256 of the issuer's DER SubjectPublicKeyInfo
  Bytes tbs;            // the leaf's TBSCertificate without its SCT list extension
};

// The entry of `leaf` issued by `issuer`. Errors, with OpenSSL's reason when
// it gives one: "cannot encode the issuer's key", "cannot copy certificate",
// "cannot encode the precertificate".
Result<PrecertificateEntry> precertificateEntry(const Certificate& leaf, const Certificate& issuer);

// Checks one SCT over `entry` (RFC 6962 section 3.2, precertificate entry).
// `logKey` is the key of the trusted log whose ID the SCT names, null when
// no trusted log has that ID. Errors, in this order: "SCT: unsupported
// version" (not v1), "SCT: no trusted CT log key for its log ID" (null
// `logKey`), "SCT: signature algorithm does not match the log's key" (ECDSA
// with SHA-256 needs an EC key, RSA with SHA-256 an RSA key), "SCT:
// certificate too large" (a TBS of 2^24 bytes or more), "unsupported public
// key type", "SCT: %w" (the signature check's reason).
Status verifySct(const Sct& sct, const PrecertificateEntry& entry, const PublicKey* logKey);

}  // namespace quillet::crypto
