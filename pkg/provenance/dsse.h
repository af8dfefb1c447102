// DSSE (version 1) signature checks over a provenance envelope, and the
// canonical envelope text that the signature search verifies.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/statement.h"

namespace quillet {

// The reference forms the tests, fuzz targets and benchmarks hold the
// verifier's own path (envelopePae, CanonicalEnvelopeCheck) against; the
// verifier does not call them.
namespace internal {

// The DSSE pre-authentication encoding:
// "DSSEv1 <len(type)> <type> <len(payload)> <payload>", lengths in decimal bytes.
Bytes dssePae(std::string_view payloadType, ByteView payload);

}  // namespace internal

// Whether a signature's `keyid` may narrow which signatures a key tries.
enum class KeyIdMatching {
  kSkipOtherKeyIds,  // skip a signature whose non-empty keyid differs from the key's
  kTryEverySignature,
};

// Steps after parsing: at least one signature; the payload decodes as
// standard, else URL-safe, padded base64; every `sig` decodes the same way
// (one that does not fails the whole check, also after a signature that
// verified); with kSkipOtherKeyIds a signature is skipped when its keyid and
// the key's SSH key ID ("SHA256:..." or empty) are both non-empty and differ;
// passes when one signature verifies over dssePae(payloadType, payload).
Status verifyDsseSignatures(const DsseEnvelope& env, const crypto::SignatureVerifier& verifier,
                            KeyIdMatching matching = KeyIdMatching::kSkipOtherKeyIds);

// dssePae of the envelope, its payload decoded as standard, else URL-safe,
// padded base64 straight into place (no second copy of the payload).
// Error: "decoding the envelope payload: %w".
Result<Bytes> envelopePae(const DsseEnvelope& env);

// verifyDsseSignatures after its payload step, over `pae` (envelopePae).
Status verifyDssePae(const DsseEnvelope& env, ByteView pae, const crypto::SignatureVerifier& verifier,
                     KeyIdMatching matching);

namespace internal {  // reference form, see dssePae

// The DSSE signature check: parses `envelopeJson` by the provenance JSON
// rules (EnvelopeFromBytes; a raw control character inside a string fails)
// and then verifyDsseSignatures with kSkipOtherKeyIds.
Status verifyDsseEnvelope(std::string_view envelopeJson, const crypto::SignatureVerifier& verifier);

}  // namespace internal

// verifyDsseEnvelope(canonicalEnvelopeText(env), verifier) for any number
// of verifiers, without writing the text and with the payload decoded once:
// the text reads back as `env` exactly when every text of it is valid UTF-8
// without control characters, so that is what is checked in its place.
// Holds a reference to `env`, which must outlive it.
class CanonicalEnvelopeCheck {
 public:
  explicit CanonicalEnvelopeCheck(const DsseEnvelope& env);
  // Fails as the check on the canonical text fails (its messages differ).
  Status verify(const crypto::SignatureVerifier& verifier) const;

 private:
  const DsseEnvelope& env_;
  Status readsBack_;
  Result<Bytes> pae_;
};

// One signature check (say, an envelope's) made at most once per distinct
// key: keys are compared by their DER SubjectPublicKeyInfo, and a key seen
// before gets the verdict it got then. Bounds the work of a search through
// many entries to keys × signatures instead of entries × signatures.
class KeyVerdicts {
 public:
  using Check = std::function<Status(const crypto::SignatureVerifier&)>;
  explicit KeyVerdicts(Check check) : check_(std::move(check)) {}
  // The check's verdict for `verifier`'s key, made on the first call for it.
  Status verify(const crypto::SignatureVerifier& verifier);
  // How many times the check itself ran.
  size_t checksMade() const { return verdicts_.size(); }

 private:
  Check check_;
  std::map<Bytes, Status, BytesLess> verdicts_;
};

// The envelope as canonical JSON: keys in byte order ("payload",
// "payloadType", "signatures"; "keyid", "sig"), no white space, every field
// written (absent signatures as null), strings with only `"` and `\`
// escaped and every other byte, control characters included, unchanged.
namespace internal {  // reference form, see dssePae
Result<std::string> canonicalEnvelopeText(const DsseEnvelope& env);
}  // namespace internal

}  // namespace quillet
