// Finding the log entries recorded for an artifact, and proving one entry
// genuine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/net/context.h"
#include "pkg/provenance/tlog/log_client.h"
#include "pkg/provenance/trust/loaders.h"

namespace quillet::tlog {

// Searches the log for "sha256:" + `artifactHash` (64 lower-case hex digits)
// and returns the entry IDs in the answer's order. Errors test as
// ErrorRekorSearch: "%w: %s" with the client error's message (that error is
// not kept as the cause), or "%w: no matching entries found".
Result<std::vector<std::string>> GetRekorEntries(LogClient& client, std::string_view artifactHash);

// Fetches entry `entryID` and proves it genuine, in this order:
//  1. getLogEntryByUUID (the client's error, unchanged);
//  2. exactly one entry in the answer, else "UUID value can not be extracted";
//  3. the requested ID's UUID (parseEntryID's error, unchanged);
//  4. the answer's key, read as an entry ID, has exactly the requested UUID
//     (letter case counts) and, when both carry a tree ID, the same tree ID;
//     else "expected matching UUID";
//  5. an inclusion proof, else "inclusion proof not provided";
//  6-8. its hashes, its root and the UUID decode from hex, else "error
//     decoding inclusion proof hashes", "error decoding hex encoded root
//     hash", "error decoding hex encoded leaf hash";
//  8a. the body is base64 text whose leaf hash, SHA-256(0x00 || bytes), is
//     the UUID, else "error decoding log entry body: ..." or "log entry body
//     does not match its UUID: leaf hash %s" (no tree head is fetched then);
//  9. the trusted log keys (trust.logKeys()), else "%w: unable to fetch Rekor public keys from
//     TUF repository";
//  10. verifyRootHash with each key until one passes, else "%w: error
//     verifying root hash" with the last tried key's error; the answer key's
//     tree ID (80-digit keys) names the entry's tree, so that an entry of an
//     inactive shard is checked against that shard's final head;
//  11. the inclusion proof (leaf index = the proof's own logIndex, leaf hash
//     = the UUID's bytes), else "%w: verifying inclusion proof";
//  12. the signed entry timestamp (over the top-level logIndex) with each key
//     until one passes whose window holds the integrated time, else the last
//     tried key's error (verifySignedEntryTimestamp with the key set).
// A member the checks need but the answer lacks fails with its own message.
Result<LogEntry> verifyTlogEntry(const net::Context& ctx, LogClient& client, trust::TrustSources& trust,
                                 std::string_view entryID);

}  // namespace quillet::tlog
