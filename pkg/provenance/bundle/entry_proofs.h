// The proofs a bundle's log entry carries, checked offline: its inclusion in
// a tree whose head the log signed, and the log's promise of its time.
#pragma once

#include <cstdint>

#include "pkg/provenance/bundle/reader.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/trust/loaders.h"

namespace quillet::bundle {

// The trusted key of the log the entry names (`logId.keyId`, the SHA-256 of
// the key's DER SubjectPublicKeyInfo). Error: "no trusted log key has log ID
// %s" (the ID in hex).
Result<const trust::TrustedKey*> entryLogKey(const Entry& entry, const trust::TrustedLogKeys& keys);

// The inclusion proof (`logIndex` inside its tree, `rootHash`, `treeSize`,
// `hashes`) leads from the leaf SHA-256(0x00 || body) to its root, and its
// checkpoint is a signed note (tlog::parseSignedTreeHead) whose every
// signature line verifies with `logKey` and whose size and root are the
// proof's: the checkpoint carries its own tree, so an entry of any shard
// verifies. Both are required from version 0.2 on; in 0.1 each is checked
// when present. Errors: "inclusion proof not provided"; "inclusion proof has
// no checkpoint"; "checkpoint: %w" (the parser's error); "checkpoint:
// signature did not verify with the log's key"; "checkpoint: tree size %d is
// not the inclusion proof's %d"; "checkpoint: root hash is not the inclusion
// proof's"; "%w: verifying inclusion proof" (the Merkle check's error).
Status checkInclusion(const Entry& entry, Version version, const trust::TrustedKey& logKey);

// When the entry was logged: the only source of time a bundle entry has. Its
// `integratedTime` is believed only through its signed entry timestamp,
// verified with `logKey` over the canonical {body, integratedTime, logID,
// logIndex} (tlog::verifySignedEntryTimestamp), and only while `logKey`'s
// window holds that time. Errors: "no signed entry timestamp"; the timestamp
// check's ("unable to verify"); "the log's key was not valid at the entry's
// time %d".
Result<std::int64_t> verifiedEntryTime(const Entry& entry, const trust::TrustedKey& logKey);

}  // namespace quillet::bundle
