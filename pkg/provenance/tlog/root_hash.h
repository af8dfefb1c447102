// The check that ties an inclusion proof's root to a tree head the log
// signed.
#pragma once

#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/net/context.h"
#include "pkg/provenance/tlog/log_client.h"

namespace quillet::tlog {

// Fetches the log's current signed tree head (getLogInfo), checks it is
// signed by `key`, and ties `proof`'s root to it: equal tree sizes need equal
// roots; a smaller proof tree needs a consistency proof (getLogProof, no
// tree ID) from the proof's tree to the head's; a larger one fails.
// Errors: the client's and the parser's, unchanged; a non-ECDSA key;
// "signature on tree head did not verify"; "error decoding root hash in
// inclusion proof"; "root hash returned from server does not match
// inclusion proof hash"; "error decoding consistency proof hashes"; the
// consistency checker's; "inclusion proof returned a tree size larger than
// the verified tree size"; a missing tree head, root hash or tree size.
Status verifyRootHash(const net::Context& ctx, LogClient& client, const InclusionProof& proof,
                      const crypto::PublicKey& key);

}  // namespace quillet::tlog
