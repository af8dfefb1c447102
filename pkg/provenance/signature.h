// The signature search: find the transparency-log entry whose certificate
// signed the provenance envelope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/provenance/certificate_check.h"
#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/certificate.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/net/context.h"
#include "pkg/provenance/statement.h"
#include "pkg/provenance/sys/debug_account.h"
#include "pkg/provenance/tlog/log_client.h"
#include "pkg/provenance/trust/loaders.h"

namespace quillet {

struct SignedProvenance {
  DsseEnvelope envelope;
  crypto::Certificate certificate;
};

// Searches the log by `artifactHash` (tlog::GetRekorEntries; its error
// unchanged, so before the provenance is parsed, but for the client's
// timeSpentError() when the search used up the log's time), parses `provenance`
// (EnvelopeFromBytes; the JSON reader's error unchanged), then
// FindSigningCertificate (its error unchanged) with the run's `trust` and
// `debug` account.
Result<SignedProvenance> VerifyProvenanceSignature(const net::Context& ctx, tlog::LogClient& client,
                                                   trust::TrustSources& trust, ByteView provenance,
                                                   std::string_view artifactHash, const sys::DebugAccount& debug = {});

// Most entries tried for one artifact; a log that returns more has the rest
// ignored.
inline constexpr size_t kMaxEntriesTried = 256;

// Tries the entries in order, at most kMaxEntriesTried of them (when there
// are more, "**Warning** The log returned %d entries for this artifact;
// trying the first 256\n" goes to standard error first, %d the number
// given); the first one that passes every check wins:
// the entry's proofs (tlog::verifyTlogEntry with `trust`'s log keys), one
// certificate in its body (extractCert), the certificate check against the
// CA roots (trust.certificateRoots(), checkSigningCertificate), the DSSE signature
// over the envelope's canonical text (checked once per distinct key), and
// NotBefore <= integratedTime <= NotAfter. Writes "Verified against tlog entry %d\n" (the log index) to
// standard error for the winner. A failing entry is passed over, silently
// but for `debug`, which is told the entry's UUID and the first failure.
// Errors: the roots' loading error; the client's timeSpentError() when no
// entry passed and the log's time (tlog::LogLimits::allAnswers) ran out on
// the way (an entry whose answers had all come is still checked); otherwise
// ErrorNoValidRekorEntries itself (also for an empty list).
Result<crypto::Certificate> FindSigningCertificate(const net::Context& ctx, const std::vector<std::string>& entryIds,
                                                   tlog::LogClient& client, trust::TrustSources& trust,
                                                   const DsseEnvelope& env, const sys::DebugAccount& debug = {});

// One entry whose proofs have been verified, as the per-entry checks take
// it, whatever gave it: the log's answers (the search) or a bundle.
struct VerifiedEntry {
  std::int64_t logIndex = 0;        // the top-level index the winner's line shows
  std::int64_t integratedTime = 0;  // when the entry was logged, as verified
  crypto::Certificate certificate;  // the signing certificate the entry binds
  // Certificates the entry's source offers for path building, never as
  // anchors.
  std::vector<crypto::Certificate> intermediates{};
};

// The search's entry: the certificate of its body (extractCert's error
// unchanged) and its integratedTime ("log entry has no integratedTime").
Result<VerifiedEntry> searchedEntry(const tlog::LogEntry& entry);

// FindSigningCertificate with the source of the entries replaced:
// `verifiedEntry(i)` verifies entry number i of `entryNames` (the names the
// debug account tells), or says why not. The same checks and output
// otherwise; each entry's certificate is checked with the CA roots and the
// entry's own intermediates.
using VerifiedEntrySource = std::function<Result<VerifiedEntry>(size_t position)>;
Result<crypto::Certificate> findSigningCertificate(const std::vector<std::string>& entryNames, const DsseEnvelope& env,
                                                   const VerifiedEntrySource& verifiedEntry, trust::TrustSources& trust,
                                                   const sys::DebugAccount& debug = {});

}  // namespace quillet
