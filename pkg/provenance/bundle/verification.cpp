/*
 * Checks the log entries a bundle carries and turns the bundle into a signed provenance.
 * verifyBundleSignature reads the bundle and gives findSigningCertificate a callback that runs
 * verifyBundleEntry on the entry asked for. That function checks the entry's body first, then
 * takes one of two roads: second-generation entries get their time from verified timestamps alone,
 * while others may also use the log's signed time. Both roads share verifiedStampTimes, and the
 * first failing check ends the entry with its error.
 */
#include "pkg/provenance/bundle/verification.h"

#include <string>
#include <vector>

#include "pkg/provenance/bundle/entry_body.h"
#include "pkg/provenance/bundle/entry_proofs.h"
#include "pkg/provenance/tlog/log_checkpoint.h"
#include "pkg/provenance/tlog/timestamps.h"
#include "pkg/provenance/trust/timestamp_trust.h"

namespace quillet::bundle {
namespace {

// The kinds only the log's second generation writes: their entries carry no
// signed entry timestamp and no integrated time.
bool secondGeneration(const Entry& entry) {
  // Version and kind must both match: a hashedrekord at 0.0.1, or another kind at 0.0.2, takes the
  // older road.
  return entry.version == "0.0.2" && (entry.kind == "hashedrekord" || entry.kind == "dsse");
}

// The bytes every timestamp stamps: the envelope's (first) signature.
Result<Bytes> stampedSignature(const Bundle& bundle) {
  // The list may be unset or empty; both are refused here because front() on an empty vector is
  // undefined.
  if (!bundle.envelope.signatures || bundle.envelope.signatures->empty()) return fail("the envelope has no signature");
  return decodeBundleBytes(bundle.envelope.signatures->front().sig);
}

// The genTimes of the bundle's timestamps, each verified by a timestamp
// authority of the run's trusted root; none when the run reads no trusted
// root (then `trusted` is false).
Result<std::vector<std::int64_t>> verifiedStampTimes(const Bundle& bundle, trust::TrustSources& trust, bool& trusted) {
  auto tt = trust.timestampTrust();
  if (!tt) return fail(errorf("%w: %s", tt.error(), "unable to read the trusted root"));
  // Set before the early return, so the caller can tell an empty list for want of a trusted root
  // from an empty list for want of timestamps.
  trusted = (*tt)->fromTrustedRoot;
  if (!trusted) return std::vector<std::int64_t>{};
  auto signature = stampedSignature(bundle);
  if (!signature) return fail(signature.error());
  auto times = tlog::verifyTimestamps(bundle.timestamps, *signature, (*tt)->timestampAuthorities);
  if (!times) return fail(times.error());
  if (auto st = tlog::checkTimesInValidity(*times, bundle.certificate); !st) return fail(st.error());
  return times;
}

Result<VerifiedEntry> verifySecondGenerationEntry(const Entry& entry, const Bundle& bundle,
                                                  trust::TrustSources& trust) {
  bool trusted = false;
  auto times = verifiedStampTimes(bundle, trust, trusted);
  if (!times) return fail(times.error());
  // This test must come before the one for emptiness: without a trusted root the list is empty
  // too, and the error would blame the timestamps instead.
  if (!trusted) return fail("no trusted timestamp authority");
  if (times->empty()) return fail("no verified timestamp");
  auto tt = trust.timestampTrust();  // read above: kept
  // The times are needed to pick the log, which is why the timestamps are verified before the
  // inclusion proof.
  auto log = tlog::secondGenerationLog(entry.logKeyId, (*tt)->secondGenerationLogs, *times);
  if (!log) return fail(log.error());
  if (!entry.inclusionProof) return fail("inclusion proof not provided");
  const InclusionProof& proof = *entry.inclusionProof;
  if (!proof.checkpoint) return fail("inclusion proof has no checkpoint");
  if (auto st = tlog::verifyTiledInclusion(entry.logIndex, entry.body, proof.hashes, proof.treeSize, proof.rootHash,
                                           *proof.checkpoint, log->key);
      !st) {
    return fail(st.error());
  }
  return VerifiedEntry{entry.logIndex, times->front(), bundle.certificate, bundle.intermediates};
}

}  // namespace

Result<VerifiedEntry> verifyBundleEntry(const Entry& entry, const Bundle& bundle, trust::TrustSources& trust) {
  // Neither road below checks the body against the bundle again, so this has to run before they
  // part.
  if (auto st = checkEntryBody(entry, bundle); !st) return fail(st.error());
  if (secondGeneration(entry)) return verifySecondGenerationEntry(entry, bundle, trust);
  auto keys = trust.logKeys();
  if (!keys) return fail(errorf("%w: %s", keys.error(), "unable to fetch Rekor public keys from TUF repository"));
  auto logKey = entryLogKey(entry, **keys);
  if (!logKey) return fail(logKey.error());
  if (auto st = checkInclusion(entry, bundle.version, **logKey); !st) return fail(st.error());
  std::vector<std::int64_t> stampTimes;
  // A bundle without timestamps skips the trusted root here. One with timestamps but no trusted
  // root gets an empty list and is treated below as if it had none.
  if (!bundle.timestamps.empty()) {
    bool trusted = false;
    auto times = verifiedStampTimes(bundle, trust, trusted);
    if (!times) return fail(times.error());
    stampTimes = std::move(*times);
  }
  // A verified timestamp stands in for the log's promise only where the
  // entry's inclusion in a signed tree was proved.
  const bool proved = entry.inclusionProof && entry.inclusionProof->checkpoint;
  // A signed entry timestamp decides the time even when stamps were verified. Going past this
  // block takes three things together: no signed entry timestamp, at least one verified stamp, and
  // a proof with a checkpoint. The second also makes front() below valid.
  if (entry.signedEntryTimestamp || stampTimes.empty() || !proved) {
    auto time = verifiedEntryTime(entry, **logKey);
    if (!time) return fail(time.error());
    return VerifiedEntry{entry.logIndex, *time, bundle.certificate, bundle.intermediates};
  }
  // All times must lie in the key's window although only the first is returned: with times 100 and
  // 200, a key not valid at 200 fails the entry.
  for (const std::int64_t t : stampTimes) {
    if (!(*logKey)->validAt(t)) return fail(errorf("the log's key was not valid at the entry's time %d", t));
  }
  return VerifiedEntry{entry.logIndex, stampTimes.front(), bundle.certificate, bundle.intermediates};
}

Result<SignedProvenance> verifyBundleSignature(const Recognised& recognised, trust::TrustSources& trust,
                                               const sys::DebugAccount& debug) {
  auto bundle = readBundle(recognised);
  if (!bundle) return fail(bundle.error());
  std::vector<std::string> names;
  names.reserve(bundle->entries.size());
  for (const Entry& e : bundle->entries) names.push_back(std::to_string(e.logIndex));
  // The index i picks the same entry here as in `names`. The callback holds `bundle` by reference,
  // so the envelope may be moved out only after the search has returned.
  const VerifiedEntrySource fromBundle = [&](size_t i) {
    return verifyBundleEntry(bundle->entries[i], *bundle, trust);
  };
  auto cert = findSigningCertificate(names, bundle->envelope, fromBundle, trust, debug);
  if (!cert) return fail(cert.error());
  return SignedProvenance{std::move(bundle->envelope), std::move(*cert)};
}

}  // namespace quillet::bundle
