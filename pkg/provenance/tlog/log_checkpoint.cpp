/*
 * Decides whether an entry is in a log's tree by a checkpoint the log signed. A log's base URL and
 * Ed25519 key give its note name and key ID, and that pair serves both to pick the log by ID and
 * to find its signature lines in a note. The inclusion check first has the checkpoint's origin and
 * signature verified, then requires the proof's own size and root to agree with it, and only then
 * hashes the body and walks the proof.
 */
#include "pkg/provenance/tlog/log_checkpoint.h"

#include <algorithm>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/crypto/raw_keys.h"
#include "pkg/provenance/tlog/merkle.h"

namespace quillet::tlog {
namespace {

// The key hint a note signature line carries for a key of this ID.
std::uint32_t keyHint(ByteView id) {
  std::uint32_t hint = 0;
  // Big-endian: an ID starting 01 02 03 04 gives 0x01020304. A shorter ID gives a hint of just the
  // bytes it has.
  for (size_t i = 0; i < 4 && i < id.size(); ++i) hint = (hint << 8) | id[i];
  return hint;
}

}  // namespace

Result<NoteLogKey> noteLogKey(std::string_view baseUrl, crypto::PublicKey key) {
  const size_t scheme = baseUrl.find("://");
  // Whatever follows the scheme stays in the name, so a trailing slash or path in the base URL
  // gives another key ID.
  const std::string_view name = scheme == std::string_view::npos ? baseUrl : baseUrl.substr(scheme + 3);
  if (name.empty()) return fail(errorf("log base URL %s names no host", baseUrl));
  auto raw = crypto::ed25519Raw(key);
  if (!raw) return fail(raw.error());
  crypto::Sha256 id;
  id.update(asBytes(name));
  id.update(asBytes(std::string_view("\n\x01", 2)));
  id.update(*raw);
  const auto digest = id.finish();
  return NoteLogKey{std::string(name), std::move(key), Bytes(digest.begin(), digest.end())};
}

Result<SignedTreeHead> verifyLogCheckpoint(std::string_view text, const NoteLogKey& log) {
  auto head = parseSignedTreeHead(text);
  if (!head) return fail(head.error());
  if (head->origin != log.name) {
    return fail(errorf("checkpoint origin %s is not the log's name %s", head->origin, log.name));
  }
  const std::uint32_t hint = keyHint(log.id);
  bool signedByLog = false;
  for (const NoteSignature& sig : head->signatures) {
    // Four bytes can coincide between keys: another key's line with this name and hint is not
    // skipped, but fails below and the whole checkpoint with it.
    if (sig.signerName != log.name || sig.keyHint != hint) continue;
    if (!crypto::verifyEd25519(log.key, asBytes(head->noteText), sig.signature)) {
      return fail("checkpoint has no signature by the log: a signature of the log does not verify");
    }
    signedByLog = true;
  }
  if (!signedByLog) return fail("checkpoint has no signature by the log");
  return head;
}

Result<SecondGenerationLog> secondGenerationLog(ByteView keyId, std::span<const trust::TrustedLog> logs,
                                                std::span<const std::int64_t> times) {
  // The ID is the one the log's notes are signed under, made from its name
  // and key: a document's own logId for the log is not taken on trust.
  for (const trust::TrustedLog& log : logs) {
    auto key = noteLogKey(log.baseUrl, log.key);
    // A log that yields no note key, such as one whose key is not Ed25519, is passed over so that
    // a later log can still match.
    if (!key || !std::ranges::equal(key->id, keyId)) continue;
    for (const std::int64_t t : times) {
      // The first log with the ID decides; a time outside its window fails the call without trying
      // later logs.
      if (!log.validFor.holds(t)) return fail(errorf("the log's key was not valid at the entry's time %d", t));
    }
    return SecondGenerationLog{std::move(*key), log.validFor};
  }
  return fail(errorf("no trusted log key has log ID %s", hex::encode(keyId)));
}

Status verifyTiledInclusion(std::int64_t logIndex, ByteView body, const std::vector<Bytes>& hashes,
                            std::int64_t proofSize, ByteView proofRoot, std::string_view checkpoint,
                            const NoteLogKey& log) {
  auto head = verifyLogCheckpoint(checkpoint, log);
  if (!head) {
    if (head.error().message().starts_with("checkpoint")) return fail(head.error());
    return fail(errorf("checkpoint: %w", head.error()));
  }
  // A negative proofSize wraps here (-1 becomes 2^64-1). Should the head's size equal it even so,
  // the cast back below makes it negative again and verifyInclusion refuses it.
  if (static_cast<std::uint64_t>(proofSize) != head->treeSize) {
    return fail(errorf("checkpoint: tree size %d is not the inclusion proof's %d", head->treeSize, proofSize));
  }
  if (!std::ranges::equal(head->rootHash, proofRoot)) return fail("checkpoint: root hash is not the inclusion proof's");
  const merkle::Hash leaf = merkle::hashLeaf(body);
  if (auto st =
          merkle::verifyInclusion(logIndex, static_cast<std::int64_t>(head->treeSize), leaf, hashes, head->rootHash);
      !st) {
    return fail(errorf("%w: %s", st.error(), "verifying inclusion proof"));
  }
  return {};
}

}  // namespace quillet::tlog
