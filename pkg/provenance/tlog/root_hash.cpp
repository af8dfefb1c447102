#include "pkg/provenance/tlog/root_hash.h"

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/tlog/merkle.h"
#include "pkg/provenance/tlog/signed_tree_head.h"

namespace quillet::tlog {

Status verifyRootHash(const net::Context& ctx, LogClient& client, const InclusionProof& proof,
                      const crypto::PublicKey& key) {
  auto info = client.getLogInfo(ctx);
  if (!info) return fail(info.error());
  if (!info->signedTreeHead) return fail("log info has no signed tree head");
  auto head = parseSignedTreeHead(*info->signedTreeHead);
  if (!head) return fail(head.error());
  if (key.type() != crypto::KeyType::kEcdsa) return fail("tree head key is not an ECDSA key");
  if (!verifyNoteSignatures(*head, key)) return fail("signature on tree head did not verify");

  if (!proof.rootHash) return fail("inclusion proof has no root hash");
  auto root = hex::decode(*proof.rootHash);
  if (!root) return fail("error decoding root hash in inclusion proof");
  if (!proof.treeSize) return fail("inclusion proof has no tree size");

  const std::int64_t proofSize = *proof.treeSize;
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
  auto consistency = client.getLogProof(ctx, proofSize, headSize);
  if (!consistency) return fail(consistency.error());
  auto hashes = merkle::decodeHexHashes(consistency->hashes);
  if (!hashes) return fail("error decoding consistency proof hashes");
  return merkle::verifyConsistency(proofSize, headSize, *hashes, *root, head->rootHash);
}

}  // namespace quillet::tlog
