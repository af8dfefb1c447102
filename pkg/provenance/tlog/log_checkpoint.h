// Checkpoints of the log's second generation: C2SP signed notes whose log
// signature is Ed25519, found among other lines (witness cosignatures,
// signatures by keys quillet does not know) by its name and key ID.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/tlog/signed_tree_head.h"
#include "pkg/provenance/trust/trusted_root.h"

namespace quillet::tlog {

// A second-generation log's key as its checkpoints name it.
struct NoteLogKey {
  std::string name;  // the log's base URL without its scheme and "://"
  crypto::PublicKey key;
  Bytes id;  // SHA-256(name || 0x0A || 0x01 || the 32 raw key bytes)
};

// The note key of the log at `baseUrl` ("https://log2025-1.example.dev").
// Fails when `key` is not an Ed25519 key or `baseUrl` names no host.
Result<NoteLogKey> noteLogKey(std::string_view baseUrl, crypto::PublicKey key);

// Reads `text` as a signed tree head (parseSignedTreeHead's errors) and
// checks that its origin is the log's name and that it carries the log's
// signature: a line naming the origin whose key hint is the first four
// bytes of the key ID, an Ed25519 signature over the note text. Every such
// line must verify; lines of any other name or hint are not looked at.
// Errors: "checkpoint origin %s is not the log's name %s"; "checkpoint has
// no signature by the log", alone or followed by ": a signature of the log
// does not verify".
Result<SignedTreeHead> verifyLogCheckpoint(std::string_view text, const NoteLogKey& log);

// The second-generation log of `logs` whose ID is `keyId`, as its
// checkpoints name it (noteLogKey's ID from its base URL and key; the
// document's logId is not consulted), with its window; its window must hold
// each of `times`. Errors: "no trusted log key has log ID %s" (hex); "the
// log's key was not valid at the entry's time %d".
struct SecondGenerationLog {
  NoteLogKey key;
  trust::ValidityWindow validFor;
};
Result<SecondGenerationLog> secondGenerationLog(ByteView keyId, std::span<const trust::TrustedLog> logs,
                                                std::span<const std::int64_t> times);

// The entry `body` of the log's global index `logIndex` is in the tree of
// the checkpoint `checkpoint` (verifyLogCheckpoint with `log`), the proof
// `hashes` leading from its leaf to the checkpoint's root at the
// checkpoint's size; `proofSize` and `proofRoot` (what the proof itself
// claims) must be the checkpoint's. Errors: verifyLogCheckpoint's, as
// "checkpoint: %w" where it has no "checkpoint" of its own; "checkpoint: tree
// size %d is not the inclusion proof's %d"; "checkpoint: root hash is not the
// inclusion proof's"; "%w: verifying inclusion proof".
Status verifyTiledInclusion(std::int64_t logIndex, ByteView body, const std::vector<Bytes>& hashes,
                            std::int64_t proofSize, ByteView proofRoot, std::string_view checkpoint,
                            const NoteLogKey& log);

}  // namespace quillet::tlog
