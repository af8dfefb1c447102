/*
 * Ties the root named by an inclusion proof to a tree head that carries a valid signature. One
 * head is picked from the log info by tree ID, then parsed and verified, and the proof's root is
 * either compared with the head's root or linked to it by a consistency proof. The order matters:
 * the head's size and root count for nothing until its signatures verify. The tree ID chosen along
 * with the head goes into the consistency request, so that both speak of the same tree.
 */
#include "pkg/provenance/tlog/root_hash.h"

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/tlog/entry_id.h"
#include "pkg/provenance/tlog/merkle.h"
#include "pkg/provenance/tlog/signed_tree_head.h"

namespace quillet::tlog {
namespace {

// The signed tree head a proof is checked against, and the tree ID that
// consistency proofs for it must name (none for the active tree).
struct TargetHead {
  // Points into the LogInfo given to selectHead, which must therefore outlive this struct;
  // verifyRootHash holds it in a local until it returns.
  const std::string* text;
  std::optional<std::int64_t> treeID;
};

Result<TargetHead> activeHead(const LogInfo& info) {
  if (!info.signedTreeHead) return fail("log info has no signed tree head");
  return TargetHead{&*info.signedTreeHead, std::nullopt};
}

// An entry of a tree other than the active one is checked against the final
// head of that tree, as the log info lists it among its inactive shards.
Result<TargetHead> selectHead(const LogInfo& info, std::optional<std::int64_t> entryTreeID) {
  if (!entryTreeID || !info.treeID) return activeHead(info);
  auto active = parseDecimalTreeID(*info.treeID);
  if (!active) return fail(errorf("reading the log's active tree ID: %w", active.error()));
  if (*active == *entryTreeID) return activeHead(info);

  const TreeInfo* shard = nullptr;
  for (const TreeInfo& candidate : info.inactiveShards) {
    if (!candidate.treeID) continue;
    auto id = parseDecimalTreeID(*candidate.treeID);
    if (!id || *id != *entryTreeID) continue;
    // The scan goes on after a match so that a second shard with the same ID is noticed; otherwise
    // list order would decide which head counts.
    if (shard != nullptr) return fail(errorf("log info lists inactive shard %d more than once", *entryTreeID));
    shard = &candidate;
  }
  if (shard == nullptr) {
    return fail(errorf("entry's tree %d is neither the log's active tree %d nor one of its inactive shards",
                       *entryTreeID, *active));
  }
  if (!shard->signedTreeHead) return fail(errorf("inactive shard %d has no signed tree head", *entryTreeID));
  return TargetHead{&*shard->signedTreeHead, *entryTreeID};
}

}  // namespace

Status verifyRootHash(const net::Context& ctx, LogClient& client, const InclusionProof& proof,
                      const crypto::PublicKey& key, std::optional<std::int64_t> entryTreeID) {
  auto info = client.getLogInfo(ctx);
  if (!info) return fail(info.error());
  auto target = selectHead(*info, entryTreeID);
  if (!target) return fail(target.error());
  auto head = parseSignedTreeHead(*target->text);
  if (!head) return fail(head.error());
  if (key.type() != crypto::KeyType::kEcdsa) return fail("tree head key is not an ECDSA key");
  if (!verifyNoteSignatures(*head, key)) return fail("signature on tree head did not verify");

  if (!proof.rootHash) return fail("inclusion proof has no root hash");
  auto root = hex::decode(*proof.rootHash);
  if (!root) return fail("error decoding root hash in inclusion proof");
  if (!proof.treeSize) return fail("inclusion proof has no tree size");

  const std::int64_t proofSize = *proof.treeSize;
  // A head size of 2^63 or more turns negative here, so a proof size of 0 or more then counts as
  // larger and is refused below.
  const auto headSize = static_cast<std::int64_t>(head->treeSize);
  if (proofSize == headSize) {
    if (*root != head->rootHash) {
      return fail("root hash returned from server does not match inclusion proof hash");
    }
    return {};
  }
  if (proofSize > headSize) {
    return fail("inclusion proof returned a tree size larger than the verified tree size");
  }
  // Here the proof's tree is the smaller one. With sizes 5 and 8 the log is asked for the proof
  // from 5 to 8, the proof's root stands for size 5 and the signed root for size 8.
  auto consistency = client.getLogProof(ctx, proofSize, headSize, target->treeID);
  if (!consistency) return fail(consistency.error());
  auto hashes = merkle::decodeHexHashes(consistency->hashes);
  if (!hashes) return fail("error decoding consistency proof hashes");
  return merkle::verifyConsistency(proofSize, headSize, *hashes, *root, head->rootHash);
}

}  // namespace quillet::tlog
