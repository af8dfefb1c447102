/*
 * Rebuilds the JSON text the log signed, hashes it and checks the signature against one key or a
 * set of keys. The key-set form calls the single-key form for each key it tries, building the
 * payload anew, and then applies that key's time window. integratedTime serves twice: as a signed
 * member and as the moment the window must hold.
 */
#include "pkg/provenance/tlog/entry_timestamp.h"

#include "pkg/provenance/codec/jcs.h"
#include "pkg/provenance/crypto/digest.h"

namespace quillet::tlog {

Result<std::string> signedEntryTimestampPayload(const nlohmann::json& body, std::int64_t integratedTime,
                                                std::int64_t logIndex, std::string_view logID) {
  // Each inner pair starts with a string, so the library builds an object, not an array. Member
  // order is free here because the canonical form sorts the names.
  const nlohmann::json payload = {
      {"body", body},
      {"integratedTime", integratedTime},
      {"logID", logID},
      {"logIndex", logIndex},
  };
  // Serialising first surfaces values that have no JSON text at all; the
  // canonical form is then made from the same value.
  try {
    (void)payload.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(errorf("marshaling: %w", Error(e.what())));
  }
  auto canonical = jcs::canonicalize(payload);
  if (!canonical) return fail(errorf("canonicalizing: %w", canonical.error()));
  return canonical;
}

Status verifySignedEntryTimestamp(const nlohmann::json& body, std::int64_t integratedTime, std::int64_t logIndex,
                                  std::string_view logID, ByteView timestamp, const crypto::PublicKey& key) {
  auto payload = signedEntryTimestampPayload(body, integratedTime, logIndex, logID);
  if (!payload) return fail(payload.error());
  const auto digest = crypto::sha256(asBytes(*payload));
  if (!crypto::verifyEcdsaDigest(key, digest, timestamp)) return fail("unable to verify");
  return {};
}

Status verifySignedEntryTimestamp(const trust::TrustedLogKeys& keys, const nlohmann::json& body,
                                  std::int64_t integratedTime, std::int64_t logIndex, std::string_view logID,
                                  ByteView timestamp) {
  // Starts as a failure so that an empty key set cannot pass.
  Status status = fail("no key tried");
  for (const auto& [id, trusted] : keys) {
    status = verifySignedEntryTimestamp(body, integratedTime, logIndex, logID, timestamp, trusted.key);
    if (!status) continue;
    if (trusted.validAt(integratedTime)) return {};
    // Not final: a later key may still pass, or replace this error with its own.
    status = fail(errorf("log key %s does not count at the entry's time %d", id, integratedTime));
  }
  return status;
}

}  // namespace quillet::tlog
