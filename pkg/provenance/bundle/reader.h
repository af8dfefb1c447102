// The bundle as the verifier reads it: its envelope, its signing
// certificate and its log entries, each member checked for structure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/provenance/bundle/recognition.h"
#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/certificate.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/statement.h"

namespace quillet::bundle {

struct InclusionProof {
  std::int64_t logIndex = 0;  // the leaf's place in the proof's tree
  Bytes rootHash;
  std::int64_t treeSize = 0;
  std::vector<Bytes> hashes;
  std::optional<std::string> checkpoint;  // checkpoint.envelope: a signed note
};

// One log entry of the bundle. Integers the bundle leaves out are 0 and
// texts empty, as in the bundle's own encoding.
struct Entry {
  std::int64_t logIndex = 0;  // the log's global index, as the entry's name
  Bytes logKeyId;             // logId.keyId: SHA-256 of the log key's DER SubjectPublicKeyInfo
  std::string kind;           // kindVersion, as the bundle claims it
  std::string version;
  std::int64_t integratedTime = 0;
  std::optional<Bytes> signedEntryTimestamp;  // inclusionPromise.signedEntryTimestamp
  std::optional<InclusionProof> inclusionProof;
  std::string canonicalizedBody;  // standard base64 text, as given: what the timestamp signs
  Bytes body;                     // its bytes: what the inclusion proof covers
};

struct Bundle {
  Version version;
  DsseEnvelope envelope;
  crypto::Certificate certificate;
  // The rest of an x509CertificateChain: untrusted intermediates.
  std::vector<crypto::Certificate> intermediates;
  std::vector<Entry> entries;
  // verificationMaterial.timestampVerificationData.rfc3161Timestamps[].
  // signedTimestamp: DER RFC 3161 timestamps over the envelope's signature.
  std::vector<Bytes> timestamps{};
};

// Reads a recognised bundle, every member checked before any entry is
// tried. Members are found by their exact lowerCamelCase names; unknown ones
// are ignored; a 64-bit integer is a decimal text or a JSON integer; bytes are
// standard or URL-safe base64. Errors:
//   "bundle holds no DSSE envelope" (a messageSignature, or no dsseEnvelope);
//   "bundle holds no signing certificate" (a publicKey, no certificate, or an
//   empty certificate chain);
//   "bundle: verificationMaterial.tlogEntries: no entry";
//   "bundle: PATH: REASON" for any other fault, PATH the member's place
//   ("verificationMaterial.tlogEntries[0].logIndex") and REASON one of "not an
//   object", "not an array", "not a string", "not a 64-bit integer",
//   "negative", "not base64", "more than N items" (at most 10 certificates,
//   64 proof hashes, 64 signatures, 16 timestamps, kMaxEntriesTried entries), or the certificate
//   reader's error.
Result<Bundle> readBundle(const Recognised& recognised);

// Bytes as the bundle encodes them: standard, else URL-safe, padded base64.
// Error: "not base64".
Result<Bytes> decodeBundleBytes(std::string_view text);

}  // namespace quillet::bundle
