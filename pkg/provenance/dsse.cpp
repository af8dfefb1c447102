/*
 * Checks the signatures of an envelope by rebuilding the exact bytes that were signed, the
 * pre-authentication encoding, and trying a verifier's key on each signature. The one-shot route
 * decodes the payload on each call, while CanonicalEnvelopeCheck prepares the bytes once and
 * reuses them for many verifiers. KeyVerdicts can wrap such a check so that a repeated key costs a
 * lookup instead of new signature work. The canonical text is a separate form of the same
 * envelope, which the prepared check stands in for without writing it.
 */
#include "pkg/provenance/dsse.h"

#include <nlohmann/json.hpp>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/canonical_json.h"
#include "pkg/provenance/codec/utf8.h"
#include "pkg/provenance/crypto/ssh_key_id.h"

namespace quillet {
namespace {

// Standard alphabet first, then URL-safe; both padded.
Result<Bytes> decodeEitherBase64(std::string_view text) {
  if (auto standard = base64::decode(text, base64::Alphabet::kStandard)) return standard;
  return base64::decode(text, base64::Alphabet::kUrlSafe);
}

// Both lengths count bytes. Type "a/b" with a payload of 5 bytes gives "DSSEv1 3 a/b 5 ", and the
// payload follows the last space directly.
std::string paeHead(std::string_view payloadType, size_t payloadSize) {
  return "DSSEv1 " + std::to_string(payloadType.size()) + " " + std::string(payloadType) + " " +
         std::to_string(payloadSize) + " ";
}

// Whether a text comes back unchanged from the canonical envelope text:
// valid UTF-8 without control characters, which the text writes raw and
// the JSON reader refuses.
bool readsBackRaw(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Only bytes below 0x20 count as control characters here; 0x7F passes as plain ASCII.
    if (c < 0x20) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::decodeRune(s.substr(i));
    if (r.fault != utf8::Fault::kNone) return false;
    i += r.size;
  }
  return true;
}

Status readsBackRaw(const DsseEnvelope& env) {
  bool raw = readsBackRaw(env.payload) && readsBackRaw(env.payloadType);
  if (env.signatures) {
    for (const DsseSignature& s : *env.signatures) raw = raw && readsBackRaw(s.keyid) && readsBackRaw(s.sig);
  }
  if (!raw) return fail("the canonical envelope text holds a control character or invalid UTF-8");
  return {};
}

}  // namespace

Bytes internal::dssePae(std::string_view payloadType, ByteView payload) {
  const std::string head = paeHead(payloadType, payload.size());
  Bytes out(head.begin(), head.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Result<Bytes> envelopePae(const DsseEnvelope& env) {
  // The head names the payload's length, known for sure only once it is
  // decoded: it is written for the length that valid base64 of this text
  // gives, and moved into place when the decoding gives another.
  size_t chars = 0, pads = 0;
  const std::string_view payload = env.payload;
  for (const char c : payload) {
    if (c == '\r' || c == '\n') continue;
    ++chars;
    // Counts the unbroken run of '=' at the end, since any other character resets it; line breaks
    // are skipped and do not.
    pads = c == '=' ? pads + 1 : 0;
  }
  // Four characters carry three bytes, less one per pad: "aGVsbG8=" has 8 characters and 1 pad, so
  // 8 / 4 * 3 - 1 = 5. The comparison keeps malformed text such as "==" from wrapping the unsigned
  // subtraction below zero.
  const size_t expected = chars / 4 * 3 >= pads ? chars / 4 * 3 - pads : 0;
  const std::string guess = paeHead(env.payloadType, expected);
  Bytes out(guess.begin(), guess.end());
  if (!base64::decodeAppend(payload, out, base64::Alphabet::kStandard)) {
    // The second attempt appends to the same buffer, so it relies on a failed decodeAppend leaving
    // no bytes behind.
    if (auto s = base64::decodeAppend(payload, out, base64::Alphabet::kUrlSafe); !s) {
      return fail(errorf("decoding the envelope payload: %w", s.error()));
    }
  }
  const size_t payloadSize = out.size() - guess.size();
  // In the usual case the guessed length was right and the payload is never moved.
  if (payloadSize == expected) return out;
  const std::string head = paeHead(env.payloadType, payloadSize);
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(guess.size()));
  out.insert(out.begin(), head.begin(), head.end());
  return out;
}

Status verifyDsseSignatures(const DsseEnvelope& env, const crypto::SignatureVerifier& verifier,
                            KeyIdMatching matching) {
  if (!env.signatures || env.signatures->empty()) return fail("no signatures found in the envelope");
  auto pae = envelopePae(env);
  if (!pae) return fail(pae.error());
  return verifyDssePae(env, *pae, verifier, matching);
}

Status verifyDssePae(const DsseEnvelope& env, ByteView pae, const crypto::SignatureVerifier& verifier,
                     KeyIdMatching matching) {
  if (!env.signatures || env.signatures->empty()) return fail("no signatures found in the envelope");
  // Left empty for kTryEverySignature, which switches off the skip in the loop below.
  const std::string keyId = matching == KeyIdMatching::kSkipOtherKeyIds ? crypto::sshKeyId(verifier.publicKey()) : "";

  bool accepted = false;
  for (const DsseSignature& s : *env.signatures) {
    auto sig = decodeEitherBase64(s.sig);
    if (!sig) return fail(errorf("decoding a signature: %w", sig.error()));
    // Decoding comes before this and before the key ID test, so a malformed signature fails the
    // check wherever it stands. If the first signature verifies and the second is not base64, the
    // result is an error.
    if (accepted) continue;
    if (!s.keyid.empty() && !keyId.empty() && s.keyid != keyId) continue;
    // A signature that does not verify is no error by itself; the next one is tried.
    if (verifier.verify(pae, *sig)) accepted = true;
  }
  if (!accepted) return fail("no signature of the envelope verifies");
  return {};
}

Status internal::verifyDsseEnvelope(std::string_view envelopeJson, const crypto::SignatureVerifier& verifier) {
  auto env = EnvelopeFromBytes(asBytes(envelopeJson));
  if (!env) return fail(env.error());
  return verifyDsseSignatures(*env, verifier, KeyIdMatching::kSkipOtherKeyIds);
}

// pae_ starts as the missing-signatures failure and is replaced only when there is something to
// verify, so the payload is not decoded in vain. The initialisers run in the order the members are
// declared, and the body needs readsBack_ to be set.
CanonicalEnvelopeCheck::CanonicalEnvelopeCheck(const DsseEnvelope& env)
    : env_(env), readsBack_(readsBackRaw(env)), pae_(fail("no signatures found in the envelope")) {
  if (readsBack_ && env.signatures && !env.signatures->empty()) pae_ = envelopePae(env);
}

Status CanonicalEnvelopeCheck::verify(const crypto::SignatureVerifier& verifier) const {
  if (!readsBack_) return readsBack_;
  if (!pae_) return fail(pae_.error());
  return verifyDssePae(env_, *pae_, verifier, KeyIdMatching::kSkipOtherKeyIds);
}

Status KeyVerdicts::verify(const crypto::SignatureVerifier& verifier) {
  Bytes key = verifier.publicKey().spkiDer();
  if (const auto it = verdicts_.find(key); it != verdicts_.end()) return it->second;
  Status verdict = check_(verifier);
  // Failures are stored as well as successes, so a rejected key is not checked again either.
  verdicts_.emplace(std::move(key), verdict);
  return verdict;
}

Result<std::string> internal::canonicalEnvelopeText(const DsseEnvelope& env) {
  nlohmann::json doc = nlohmann::json::object();
  doc["payload"] = std::string(env.payload.view());
  doc["payloadType"] = env.payloadType;
  if (env.signatures) {
    doc["signatures"] = nlohmann::json::array();
    for (const DsseSignature& s : *env.signatures) {
      // Each inner pair starts with a string, so the JSON library builds an object from the list,
      // not an array of arrays.
      doc["signatures"].push_back({{"keyid", s.keyid}, {"sig", s.sig}});
    }
  } else {
    // An absent list is written as null and an empty one as [], so the two stay distinct in the
    // text.
    doc["signatures"] = nullptr;
  }
  return canonical_json::encode(doc);
}

}  // namespace quillet
