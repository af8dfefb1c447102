/*
 * Checks offline the evidence a log entry carries, against one trusted log key. entryLogKey looks
 * that key up by log ID for the two checks that take it. Those share no state and cover different
 * forms of the body: checkInclusion hashes the decoded bytes, verifiedEntryTime passes on the
 * base64 text.
 */
#include "pkg/provenance/bundle/entry_proofs.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/tlog/entry_timestamp.h"
#include "pkg/provenance/tlog/merkle.h"
#include "pkg/provenance/tlog/signed_tree_head.h"

namespace quillet::bundle {
namespace {

// Needs `proof.checkpoint` set, since it is dereferenced untested. The signature is checked before
// size and root are compared, so a mismatch is reported only for a head the log signed.
Status checkCheckpoint(const InclusionProof& proof, const trust::TrustedKey& logKey) {
  auto head = tlog::parseSignedTreeHead(*proof.checkpoint);
  if (!head) return fail(errorf("checkpoint: %w", head.error()));
  if (logKey.key.type() != crypto::KeyType::kEcdsa || !tlog::verifyNoteSignatures(*head, logKey.key)) {
    return fail("checkpoint: signature did not verify with the log's key");
  }
  if (static_cast<std::uint64_t>(proof.treeSize) != head->treeSize) {
    return fail(errorf("checkpoint: tree size %d is not the inclusion proof's %d", head->treeSize, proof.treeSize));
  }
  if (head->rootHash != proof.rootHash) return fail("checkpoint: root hash is not the inclusion proof's");
  return {};
}

}  // namespace

// The pointer leads into `keys`, which must outlive it.
Result<const trust::TrustedKey*> entryLogKey(const Entry& entry, const trust::TrustedLogKeys& keys) {
  const std::string logID = hex::encode(entry.logKeyId);
  const auto it = keys.find(logID);
  if (it == keys.end()) return fail(errorf("no trusted log key has log ID %s", logID));
  return &it->second;
}

Status checkInclusion(const Entry& entry, Version version, const trust::TrustedKey& logKey) {
  const bool required = version != Version::k01;
  if (!entry.inclusionProof) {
    if (required) return fail("inclusion proof not provided");
    return {};
  }
  const InclusionProof& proof = *entry.inclusionProof;
  if (proof.checkpoint) {
    if (auto st = checkCheckpoint(proof, logKey); !st) return st;
  } else if (required) {
    return fail("inclusion proof has no checkpoint");
  }
  // The position passed below is the proof's own logIndex, not `entry.logIndex`: a leaf may be 5
  // in its tree and far higher in the global count.
  const tlog::merkle::Hash leaf = tlog::merkle::hashLeaf(entry.body);
  if (auto st = tlog::merkle::verifyInclusion(proof.logIndex, proof.treeSize, leaf, proof.hashes, proof.rootHash);
      !st) {
    return fail(errorf("%w: %s", st.error(), "verifying inclusion proof"));
  }
  return {};
}

Result<std::int64_t> verifiedEntryTime(const Entry& entry, const trust::TrustedKey& logKey) {
  if (!entry.signedEntryTimestamp) return fail("no signed entry timestamp");
  const nlohmann::json body = entry.canonicalizedBody;
  if (auto st = tlog::verifySignedEntryTimestamp(body, entry.integratedTime, entry.logIndex,
                                                 hex::encode(entry.logKeyId), *entry.signedEntryTimestamp, logKey.key);
      !st) {
    return fail(st.error());
  }
  // Tested after the timestamp verifies, so the window is judged by a time the log signed.
  if (!logKey.validAt(entry.integratedTime)) {
    return fail(errorf("the log's key was not valid at the entry's time %d", entry.integratedTime));
  }
  return entry.integratedTime;
}

}  // namespace quillet::bundle
