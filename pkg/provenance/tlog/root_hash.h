// The check that ties an inclusion proof's root to a tree head the log
// signed.
#pragma once

#include <cstdint>
#include <optional>

#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/net/context.h"
#include "pkg/provenance/tlog/log_client.h"

namespace quillet::tlog {

// Fetches the log info (getLogInfo) and picks the tree head the proof must
// agree with:
// - the current one (`signedTreeHead`), unless `entryTreeID` is given, the
//   log info names its active tree (`treeID`), and the two differ;
// - otherwise the head of the one `inactiveShards` element whose `treeID`
//   equals `entryTreeID` (tree IDs compared as signed 64-bit numbers).
// It checks the head is signed by `key` (origin and signer names are not
// compared: size and root bind the head) and ties `proof`'s root to it: equal
// tree sizes need equal roots; a smaller proof tree needs a consistency proof
// (getLogProof from the proof's tree to the head's; no tree ID for the
// current head, the shard's tree ID for a shard's head); a larger one fails.
// Errors: the client's and the parser's, unchanged; a non-ECDSA key;
// "signature on tree head did not verify"; "error decoding root hash in
// inclusion proof"; "root hash returned from server does not match
// inclusion proof hash"; "error decoding consistency proof hashes"; the
// consistency checker's; "inclusion proof returned a tree size larger than
// the verified tree size"; a missing tree head, root hash or tree size; an
// active tree ID that is no decimal number; "entry's tree %d is neither the
// log's active tree %d nor one of its inactive shards"; "log info lists
// inactive shard %d more than once".
Status verifyRootHash(const net::Context& ctx, LogClient& client, const InclusionProof& proof,
                      const crypto::PublicKey& key, std::optional<std::int64_t> entryTreeID = std::nullopt);

}  // namespace quillet::tlog
