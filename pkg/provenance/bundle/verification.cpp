#include "pkg/provenance/bundle/verification.h"

#include <string>
#include <vector>

#include "pkg/provenance/bundle/entry_body.h"
#include "pkg/provenance/bundle/entry_proofs.h"

namespace quillet::bundle {

Result<VerifiedEntry> verifyBundleEntry(const Entry& entry, const Bundle& bundle, trust::TrustSources& trust) {
  if (auto st = checkEntryBody(entry, bundle); !st) return fail(st.error());
  auto keys = trust.logKeys();
  if (!keys) return fail(errorf("%w: %s", keys.error(), "unable to fetch Rekor public keys from TUF repository"));
  auto logKey = entryLogKey(entry, **keys);
  if (!logKey) return fail(logKey.error());
  if (auto st = checkInclusion(entry, bundle.version, **logKey); !st) return fail(st.error());
  auto time = verifiedEntryTime(entry, **logKey);
  if (!time) return fail(time.error());
  return VerifiedEntry{entry.logIndex, *time, bundle.certificate, bundle.intermediates};
}

Result<SignedProvenance> verifyBundleSignature(const Recognised& recognised, trust::TrustSources& trust,
                                               const sys::DebugAccount& debug) {
  auto bundle = readBundle(recognised);
  if (!bundle) return fail(bundle.error());
  std::vector<std::string> names;
  names.reserve(bundle->entries.size());
  for (const Entry& e : bundle->entries) names.push_back(std::to_string(e.logIndex));
  const VerifiedEntrySource fromBundle = [&](size_t i) {
    return verifyBundleEntry(bundle->entries[i], *bundle, trust);
  };
  auto cert = findSigningCertificate(names, bundle->envelope, fromBundle, trust, debug);
  if (!cert) return fail(cert.error());
  return SignedProvenance{std::move(bundle->envelope), std::move(*cert)};
}

}  // namespace quillet::bundle
