#include "pkg/provenance/tlog/entry_verification.h"

#include <algorithm>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/errors/sentinels.h"
#include "pkg/provenance/tlog/entry_id.h"
#include "pkg/provenance/tlog/entry_timestamp.h"
#include "pkg/provenance/tlog/merkle.h"
#include "pkg/provenance/tlog/root_hash.h"

namespace quillet::tlog {
namespace {

// The answer must be keyed by the entry asked for. The log may key it by the
// 80-digit form of a 64-digit request; the UUIDs must still match exactly.
// Gives the key read as an entry ID: its tree ID names the entry's tree.
Result<EntryID> requireMatchingKey(const EntryID& requested, std::string_view key) {
  const Error mismatch("expected matching UUID");
  auto answered = parseEntryID(key);
  if (!answered || answered->uuid != requested.uuid) return fail(mismatch);
  if (requested.treeID && answered->treeID && *requested.treeID != *answered->treeID) {
    return fail(mismatch);
  }
  return answered;
}

// The UUID is the entry's leaf hash: SHA-256(0x00 || body bytes), the body
// being base64 text. Checking it binds the body to the inclusion proof.
Status requireBodyLeafHash(const nlohmann::json& body, ByteView leafHash) {
  if (!body.is_string()) return fail("error decoding log entry body: not base64 text");
  auto bytes = base64::decode(body.get_ref<const std::string&>());
  if (!bytes) return fail(errorf("error decoding log entry body: %w", bytes.error()));
  const merkle::Hash computed = merkle::hashLeaf(*bytes);
  if (!std::ranges::equal(computed, leafHash)) {
    return fail(errorf("log entry body does not match its UUID: leaf hash %s", hex::encode(computed)));
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> GetRekorEntries(LogClient& client, std::string_view artifactHash) {
  const std::string query = "sha256:" + std::string(artifactHash);
  auto ids = client.searchIndex(query);
  if (!ids) return fail(errorf("%w: %s", ErrorRekorSearch, ids.error().message()));
  if (ids->empty()) return fail(errorf("%w: no matching entries found", ErrorRekorSearch));
  return ids;
}

Result<LogEntry> verifyTlogEntry(const net::Context& ctx, LogClient& client, trust::TrustSources& trust,
                                 std::string_view entryID) {
  auto answer = client.getLogEntryByUUID(ctx, entryID);
  if (!answer) return fail(answer.error());
  if (answer->size() != 1) return fail("UUID value can not be extracted");
  auto requested = parseEntryID(entryID);
  if (!requested) return fail(requested.error());
  auto& [key, entry] = answer->front();
  auto answered = requireMatchingKey(*requested, key);
  if (!answered) return fail(answered.error());

  if (!entry.verification || !entry.verification->inclusionProof) {
    return fail("inclusion proof not provided");
  }
  const InclusionProof& proof = *entry.verification->inclusionProof;
  auto hashes = merkle::decodeHexHashes(proof.hashes);
  if (!hashes) return fail("error decoding inclusion proof hashes");
  if (!proof.rootHash) return fail("inclusion proof has no root hash");
  auto root = hex::decode(*proof.rootHash);
  if (!root) return fail("error decoding hex encoded root hash");
  auto leaf = hex::decode(requested->uuid);
  if (!leaf) return fail("error decoding hex encoded leaf hash");
  if (auto st = requireBodyLeafHash(entry.body, *leaf); !st) return fail(st.error());

  auto keys = trust.logKeys();
  if (!keys) {
    return fail(errorf("%w: %s", keys.error(), "unable to fetch Rekor public keys from TUF repository"));
  }
  // An empty key set must not let the per-key loops below pass vacuously.
  if ((*keys)->empty()) {
    return fail(
        errorf("%w: %s", Error("no trusted log keys"), "unable to fetch Rekor public keys from TUF repository"));
  }

  Status rootStatus = fail("no key tried");
  for (const auto& [logID, trusted] : **keys) {
    rootStatus = verifyRootHash(ctx, client, proof, trusted.key, answered->treeNumber);
    if (rootStatus) break;
  }
  if (!rootStatus) return fail(errorf("%w: %s", rootStatus.error(), "error verifying root hash"));

  // The proof's own index is the leaf's place in this tree; the top-level
  // index is the log's global one and only feeds the timestamp.
  if (!proof.logIndex || !proof.treeSize) {
    return fail(errorf("%w: %s", Error("inclusion proof has no log index or tree size"), "verifying inclusion proof"));
  }
  if (auto st = merkle::verifyInclusion(*proof.logIndex, *proof.treeSize, *leaf, *hashes, *root); !st) {
    return fail(errorf("%w: %s", st.error(), "verifying inclusion proof"));
  }

  if (!entry.integratedTime) return fail("log entry has no integratedTime");
  if (!entry.logIndex) return fail("log entry has no logIndex");
  if (!entry.logID) return fail("log entry has no logID");
  if (auto st = verifySignedEntryTimestamp(**keys, entry.body, *entry.integratedTime, *entry.logIndex, *entry.logID,
                                           entry.verification->signedEntryTimestamp);
      !st) {
    return fail(st.error());
  }
  return std::move(entry);
}

}  // namespace quillet::tlog
