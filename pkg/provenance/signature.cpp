#include "pkg/provenance/signature.h"

#include <algorithm>
#include <span>

#include "pkg/provenance/dsse.h"
#include "pkg/provenance/errors/sentinels.h"
#include "pkg/provenance/extract_cert.h"
#include "pkg/provenance/sys/output.h"
#include "pkg/provenance/tlog/entry_verification.h"

namespace quillet {
namespace {

// Every check of one entry but the roots' loading; the first failure ends it.
Status checkEntry(const tlog::LogEntry& entry, const crypto::Certificate& cert, const trust::CertificateRoots& roots,
                  KeyVerdicts& envelope, trust::TrustSources& trust) {
  auto verifier = checkSigningCertificate(cert, roots, trust);
  if (!verifier) return fail(verifier.error());
  if (auto st = envelope.verify(*verifier); !st) return st;
  if (!entry.integratedTime) return fail("log entry has no integratedTime");
  const std::int64_t t = *entry.integratedTime;
  if (t < cert.notBefore() || t > cert.notAfter()) {
    return fail("certificate was not valid when the entry was logged");
  }
  return {};
}

}  // namespace

Result<crypto::Certificate> findSigningCertificate(const std::vector<std::string>& entryIds, const DsseEnvelope& env,
                                                   const VerifiedEntrySource& verifiedEntry, trust::TrustSources& trust,
                                                   const sys::DebugAccount& debug) {
  // The envelope's canonical text is what its signature covers; the check
  // works it out once for every entry, and entries signed with the same key
  // share its verdict.
  const CanonicalEnvelopeCheck signatureCheck(env);
  KeyVerdicts envelope([&](const crypto::SignatureVerifier& verifier) { return signatureCheck.verify(verifier); });
  if (entryIds.size() > kMaxEntriesTried) {
    sys::writeStderr(sprintf("**Warning** The log returned %d entries for this artifact; trying the first %d\n",
                             entryIds.size(), kMaxEntriesTried));
  }
  const size_t tried = std::min(entryIds.size(), kMaxEntriesTried);
  for (const std::string& id : std::span(entryIds).first(tried)) {
    auto entry = verifiedEntry(id);
    if (!entry) {
      debug.entryPassedOver(id, entry.error().message());
      continue;
    }
    auto cert = extractCert(*entry);
    if (!cert) {
      debug.entryPassedOver(id, cert.error().message());
      continue;
    }
    auto roots = trust.certificateRoots();
    if (!roots) return fail(roots.error());
    if (auto checked = checkEntry(*entry, *cert, **roots, envelope, trust); !checked) {
      debug.entryPassedOver(id, checked.error().message());
      continue;
    }
    sys::writeStderr(sprintf("Verified against tlog entry %d\n", entry->logIndex.value_or(0)));
    return std::move(*cert);
  }
  return fail(ErrorNoValidRekorEntries);
}

Result<crypto::Certificate> FindSigningCertificate(const net::Context& ctx, const std::vector<std::string>& entryIds,
                                                   tlog::LogClient& client, trust::TrustSources& trust,
                                                   const DsseEnvelope& env, const sys::DebugAccount& debug) {
  auto cert = findSigningCertificate(
      entryIds, env, [&](const std::string& id) { return tlog::verifyTlogEntry(ctx, client, trust, id); }, trust,
      debug);
  // No entry verified in the time the log was given: that, not the entries'
  // own faults, is why.
  if (!cert && is(cert.error(), ErrorNoValidRekorEntries) && client.timeSpent()) {
    return fail(client.timeSpentError());
  }
  return cert;
}

Result<SignedProvenance> VerifyProvenanceSignature(const net::Context& ctx, tlog::LogClient& client,
                                                   trust::TrustSources& trust, ByteView provenance,
                                                   std::string_view artifactHash, const sys::DebugAccount& debug) {
  auto ids = tlog::GetRekorEntries(client, artifactHash);
  if (!ids) return fail(client.timeSpent() ? client.timeSpentError() : ids.error());
  auto env = EnvelopeViewingBytes(provenance);
  if (!env) return fail(env.error());
  auto cert = FindSigningCertificate(ctx, *ids, client, trust, *env, debug);
  if (!cert) return fail(cert.error());
  return SignedProvenance{std::move(*env), std::move(*cert)};
}

}  // namespace quillet
