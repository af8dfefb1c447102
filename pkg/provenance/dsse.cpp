#include "pkg/provenance/dsse.h"

#include <nlohmann/json.hpp>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/canonical_json.h"
#include "pkg/provenance/crypto/ssh_key_id.h"

namespace quillet {
namespace {

// Standard alphabet first, then URL-safe; both padded.
Result<Bytes> decodeEitherBase64(std::string_view text) {
  if (auto standard = base64::decode(text, base64::Alphabet::kStandard)) return standard;
  return base64::decode(text, base64::Alphabet::kUrlSafe);
}

}  // namespace

Bytes dssePae(std::string_view payloadType, ByteView payload) {
  const std::string head = "DSSEv1 " + std::to_string(payloadType.size()) + " " + std::string(payloadType) +
                           " " + std::to_string(payload.size()) + " ";
  Bytes out(head.begin(), head.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Status verifyDsseSignatures(const DsseEnvelope& env, const crypto::SignatureVerifier& verifier,
                            KeyIdMatching matching) {
  if (!env.signatures || env.signatures->empty()) return fail("no signatures found in the envelope");
  auto payload = decodeEitherBase64(env.payload);
  if (!payload) return fail(errorf("decoding the envelope payload: %w", payload.error()));
  const Bytes pae = dssePae(env.payloadType, *payload);
  const std::string keyId =
      matching == KeyIdMatching::kSkipOtherKeyIds ? crypto::sshKeyId(verifier.publicKey()) : "";

  bool accepted = false;
  for (const DsseSignature& s : *env.signatures) {
    auto sig = decodeEitherBase64(s.sig);
    if (!sig) return fail(errorf("decoding a signature: %w", sig.error()));
    if (accepted) continue;
    if (!s.keyid.empty() && !keyId.empty() && s.keyid != keyId) continue;
    if (verifier.verify(pae, *sig)) accepted = true;
  }
  if (!accepted) return fail("no signature of the envelope verifies");
  return {};
}

Status verifyDsseEnvelope(std::string_view envelopeJson, const crypto::SignatureVerifier& verifier) {
  auto env = EnvelopeFromBytes(asBytes(envelopeJson));
  if (!env) return fail(env.error());
  return verifyDsseSignatures(*env, verifier, KeyIdMatching::kSkipOtherKeyIds);
}

Status KeyVerdicts::verify(const crypto::SignatureVerifier& verifier) {
  Bytes key = verifier.publicKey().spkiDer();
  if (const auto it = verdicts_.find(key); it != verdicts_.end()) return it->second;
  Status verdict = check_(verifier);
  verdicts_.emplace(std::move(key), verdict);
  return verdict;
}

Result<std::string> canonicalEnvelopeText(const DsseEnvelope& env) {
  nlohmann::json doc = nlohmann::json::object();
  doc["payload"] = env.payload;
  doc["payloadType"] = env.payloadType;
  if (env.signatures) {
    doc["signatures"] = nlohmann::json::array();
    for (const DsseSignature& s : *env.signatures) {
      doc["signatures"].push_back({{"keyid", s.keyid}, {"sig", s.sig}});
    }
  } else {
    doc["signatures"] = nullptr;
  }
  return canonical_json::encode(doc);
}

}  // namespace quillet
