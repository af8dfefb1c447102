// A trusted-root document: every piece of trust material of one log
// ecosystem in one JSON file (the protobuf-specs `TrustedRoot` message in its
// JSON form), the transparency logs' keys, the certificate authorities' chains,
// the Certificate Transparency logs' keys and the timestamp authorities'
// chains, each with the window of time it counts for.
//
// The reader takes media types
// "application/vnd.dev.sigstore.trustedroot+json;version=0.1" and "…;version=0.2".
// Member names are the lowerCamelCase JSON names; members it does not name are
// ignored. A `validFor` window needs its `start`; its `end` is inclusive and
// may be left out (the window stays open). Times are RFC 3339 date-times, read
// as TUF metadata times are (trust/tuf_metadata.h, tuf::parseTime); fractions of a
// second are dropped.
//
// Every key and certificate is kept, whatever its kind: a log key the
// first-generation checks cannot use (an Ed25519 log of the second
// generation) stays in `tlogs`, and only the views below for those checks
// leave it out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/certificate.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/trust/loaders.h"
#include "pkg/provenance/trust/trust_root_client.h"

namespace quillet::trust {

// One transparency log or Certificate Transparency log.
struct TrustedLog {
  std::string baseUrl;
  std::string hashAlgorithm;  // e.g. "SHA2_256"; empty when not given
  std::string keyDetails;     // e.g. "PKIX_ECDSA_P256_SHA_256", "PKIX_ED25519"; empty when not given
  crypto::PublicKey key;      // publicKey.rawBytes: DER SubjectPublicKeyInfo (PKCS #1 read too)
  ValidityWindow validFor;    // publicKey.validFor
  Bytes logId;                // logId.keyId, raw
};

// The `subject` of a certificate or timestamp authority.
struct DistinguishedName {
  std::string organization;
  std::string commonName;
};

// One certificate authority or timestamp authority.
struct TrustedAuthority {
  DistinguishedName subject;
  std::string uri;
  // certChain.certificates as written: the issuing certificate first, the
  // root last. Never empty.
  std::vector<crypto::Certificate> chain;
  ValidityWindow validFor;

  // The chain's last certificate: the one trusted.
  const crypto::Certificate& anchor() const { return chain.back(); }
  // The others: offered to path building as untrusted candidates only.
  std::span<const crypto::Certificate> intermediates() const { return {chain.data(), chain.size() - 1}; }
};

struct TrustedRoot {
  std::string mediaType;
  std::vector<TrustedLog> tlogs;
  std::vector<TrustedAuthority> certificateAuthorities;
  std::vector<TrustedLog> ctlogs;
  std::vector<TrustedAuthority> timestampAuthorities;

  // Reads the document `json`; `source` names it in errors (a path).
  // Errors, all beginning "trusted root SOURCE: ": the strict JSON reader's
  // ("invalid JSON: …"); "PATH: want a string" and the like for a member of
  // the wrong kind or a required one missing (PATH as "tlogs.0.publicKey.rawBytes");
  // "PATH: " and base64's error; "unsupported media type TYPE";
  // "PATH: invalid time TEXT"; "PATH: ends before it starts"; "PATH: " and the
  // key's or certificate's parse error; "PATH: no certificate".
  static Result<TrustedRoot> parse(std::string_view json, std::string_view source);
  // The file at `path`, read whole (at most kMaxTrustFileBytes), then parsed.
  static Result<TrustedRoot> fromFile(const std::string& path);
  // The trust-root repository's target "trusted_root.json", read through
  // `client` (checked against the trusted metadata like every target), then
  // parsed. Errors: the client's (no such target, no matching bytes), then
  // parse's.
  static Result<TrustedRoot> fromRepository(TrustRootClient& client);

  // The views the first-generation checks use, each key and anchor carrying
  // its window:
  // The ECDSA keys of `tlogs`, by lower-case hex log ID (logId.keyId), all
  // active (their windows decide).
  TrustedLogKeys logKeys() const;
  // The anchors of `certificateAuthorities` with their CA's window, and the
  // other certificates of their chains as intermediates.
  CertificateRoots certificateRoots() const;
  // The ECDSA and RSA keys of `ctlogs`, by raw log ID: expired when their
  // window ended before `now` (Unix seconds), active otherwise.
  TrustedCtLogKeys ctLogKeys(std::int64_t now) const;
};

}  // namespace quillet::trust
