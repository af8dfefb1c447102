/*
 * Finds the log entry whose certificate signed an envelope. VerifyProvenanceSignature gets the
 * entry names from the log, parses the envelope and hands both to FindSigningCertificate, which
 * wraps the log client as a source of verified entries. The shared search then pulls entries from
 * that source one at a time and runs checkEntry on each until one passes. A fault of a single
 * entry only moves the search on, while a failure to load the CA roots ends it.
 */
#include "pkg/provenance/signature.h"

#include <algorithm>

#include "pkg/provenance/dsse.h"
#include "pkg/provenance/errors/sentinels.h"
#include "pkg/provenance/extract_cert.h"
#include "pkg/provenance/sys/output.h"
#include "pkg/provenance/tlog/entry_verification.h"

namespace quillet {
namespace {

// Every check of one entry but the roots' loading; the first failure ends it.
Status checkEntry(const VerifiedEntry& entry, const trust::CertificateRoots& roots, KeyVerdicts& envelope,
                  trust::TrustSources& trust) {
  const crypto::Certificate& cert = entry.certificate;
  // The roots are shared by all entries, so an entry's own intermediates go into a copy and cannot
  // help a later entry's certificate. Without intermediates the copy is spared.
  auto verifier = [&] {
    if (entry.intermediates.empty()) return checkSigningCertificate(cert, roots, trust);
    trust::CertificateRoots offered = roots;
    offered.intermediates.insert(offered.intermediates.end(), entry.intermediates.begin(), entry.intermediates.end());
    return checkSigningCertificate(cert, offered, trust);
  }();
  if (!verifier) return fail(verifier.error());
  if (auto st = envelope.verify(*verifier); !st) return st;
  const std::int64_t t = entry.integratedTime;
  // Both ends are inclusive: an entry logged exactly at notBefore or notAfter passes.
  if (t < cert.notBefore() || t > cert.notAfter()) {
    return fail("certificate was not valid when the entry was logged");
  }
  return {};
}

}  // namespace

Result<VerifiedEntry> searchedEntry(const tlog::LogEntry& entry) {
  auto cert = extractCert(entry);
  if (!cert) return fail(cert.error());
  // The time decides whether the certificate was valid, so its absence is an error. A missing log
  // index only shows as 0 in the output line.
  if (!entry.integratedTime) return fail("log entry has no integratedTime");
  return VerifiedEntry{entry.logIndex.value_or(0), *entry.integratedTime, std::move(*cert)};
}

Result<crypto::Certificate> findSigningCertificate(const std::vector<std::string>& entryNames, const DsseEnvelope& env,
                                                   const VerifiedEntrySource& verifiedEntry, trust::TrustSources& trust,
                                                   const sys::DebugAccount& debug) {
  // The envelope's canonical text is what its signature covers; the check
  // works it out once for every entry, and entries signed with the same key
  // share its verdict.
  const CanonicalEnvelopeCheck signatureCheck(env);
  // The lambda refers to signatureCheck, which must therefore be declared first and live as long
  // as these verdicts. They are kept outside the loop so that later entries can reuse them.
  KeyVerdicts envelope([&](const crypto::SignatureVerifier& verifier) { return signatureCheck.verify(verifier); });
  if (entryNames.size() > kMaxEntriesTried) {
    sys::writeStderr(sprintf("**Warning** The log returned %d entries for this artifact; trying the first %d\n",
                             entryNames.size(), kMaxEntriesTried));
  }
  const size_t tried = std::min(entryNames.size(), kMaxEntriesTried);
  for (size_t i = 0; i < tried; ++i) {
    const std::string& name = entryNames[i];
    auto entry = verifiedEntry(i);
    if (!entry) {
      debug.entryPassedOver(name, entry.error().message());
      continue;
    }
    // Asked for only once an entry's proofs have held, so when none do, a roots' loading error is
    // never reported.
    auto roots = trust.certificateRoots();
    if (!roots) return fail(roots.error());
    if (auto checked = checkEntry(*entry, **roots, envelope, trust); !checked) {
      debug.entryPassedOver(name, checked.error().message());
      continue;
    }
    sys::writeStderr(sprintf("Verified against tlog entry %d\n", entry->logIndex));
    return std::move(entry->certificate);
  }
  return fail(ErrorNoValidRekorEntries);
}

Result<crypto::Certificate> FindSigningCertificate(const net::Context& ctx, const std::vector<std::string>& entryIds,
                                                   tlog::LogClient& client, trust::TrustSources& trust,
                                                   const DsseEnvelope& env, const sys::DebugAccount& debug) {
  // The names passed below are entryIds itself, so position i means the same entry here and in the
  // debug account.
  const VerifiedEntrySource fromLog = [&](size_t i) -> Result<VerifiedEntry> {
    auto entry = tlog::verifyTlogEntry(ctx, client, trust, entryIds[i]);
    if (!entry) return fail(entry.error());
    return searchedEntry(*entry);
  };
  auto cert = findSigningCertificate(entryIds, env, fromLog, trust, debug);
  // No entry verified in the time the log was given: that, not the entries'
  // own faults, is why.
  if (!cert && is(cert.error(), ErrorNoValidRekorEntries) && client.timeSpent()) {
    // Takes the place of ErrorNoValidRekorEntries alone; a roots' loading error is returned as it
    // is even when the time is spent.
    return fail(client.timeSpentError());
  }
  return cert;
}

Result<SignedProvenance> VerifyProvenanceSignature(const net::Context& ctx, tlog::LogClient& client,
                                                   trust::TrustSources& trust, ByteView provenance,
                                                   std::string_view artifactHash, const sys::DebugAccount& debug) {
  auto ids = tlog::GetRekorEntries(client, artifactHash);
  if (!ids) return fail(client.timeSpent() ? client.timeSpentError() : ids.error());
  // A long payload stays a view, so the buffer behind `provenance` must outlive the returned
  // SignedProvenance as well.
  auto env = EnvelopeViewingBytes(provenance);
  if (!env) return fail(env.error());
  auto cert = FindSigningCertificate(ctx, *ids, client, trust, *env, debug);
  if (!cert) return fail(cert.error());
  return SignedProvenance{std::move(*env), std::move(*cert)};
}

}  // namespace quillet
