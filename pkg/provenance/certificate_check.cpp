#include "pkg/provenance/certificate_check.h"

#include <set>

#include "pkg/provenance/builder.h"
#include "pkg/provenance/crypto/sct.h"
#include "pkg/provenance/crypto/x509_path.h"
#include "pkg/provenance/identity.h"
#include "pkg/provenance/sys/output.h"

namespace quillet {
namespace {

constexpr std::string_view kMultipleChains =
    "**Info** Multiple valid certificate chains found. Selecting the first to verify the SCT.\n";
constexpr std::string_view kExpiredCtKey =
    "**Info** Successfully verified embedded SCT using an expired verification key\n";

// Refuses what two careful readers could read differently: an extension
// that appears more than once (RFC 5280 section 4.2; the first would win
// here, another reader might take the last), and a URI name holding a NUL
// or another control character (a reader stopping at the NUL sees only a
// trusted prefix).
Status checkUnambiguous(const crypto::Certificate& cert) {
  std::set<std::string> seen;
  for (const auto& ext : cert.extensions()) {
    if (!seen.insert(ext.oid).second) return fail(errorf("extension %s appears more than once", ext.oid));
  }
  for (const auto& uri : cert.uriNames()) {
    for (const char c : uri) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) return fail("a URI name holds a control character");
    }
  }
  return {};
}

// Counts the roots that on their own complete a valid path for the leaf.
// `path` is the path already validated: its anchor counts without a second
// validation.
size_t countValidChains(const crypto::Certificate& leaf, const std::vector<crypto::Certificate>& anchors,
                        const trust::CertificateRoots& roots, const crypto::CertificatePath& path) {
  size_t n = 0;
  bool anchorCounted = false;
  for (const crypto::Certificate& root : anchors) {
    if (!anchorCounted && crypto::anchoredIn(path, root)) {
      anchorCounted = true;
      ++n;
    } else if (crypto::completesPath(root, leaf, roots.intermediates, leaf.notBefore())) {
      ++n;
    }
  }
  return n;
}

// Each SCT against the key of the log it names; the issuer is the second
// certificate of the validated path.
Status checkEmbeddedScts(const crypto::Certificate& leaf, const std::vector<crypto::Certificate>& anchors,
                         const trust::CertificateRoots& roots, const crypto::CertificatePath& path,
                         trust::TrustSources& trust) {
  auto scts = crypto::embeddedScts(leaf);
  if (!scts) return fail(scts.error());
  if (scts->empty()) return {};

  if (countValidChains(leaf, anchors, roots, path) > 1) sys::writeStderr(kMultipleChains);
  if (path.size() < 2) return fail("SCT: the certificate chain has no issuer");
  auto keys = trust.ctLogKeys();
  if (!keys) return fail(keys.error());
  auto entry = crypto::precertificateEntry(leaf, path[1]);
  if (!entry) return fail(entry.error());
  for (const crypto::Sct& sct : *scts) {
    // A key counts for the SCTs made within its window only.
    const auto it = (*keys)->find(sct.logId);
    const trust::TrustedKey* key = it == (*keys)->end() ? nullptr : &it->second;
    if (key != nullptr && !key->validAt(static_cast<std::int64_t>(sct.timestampMs / 1000))) key = nullptr;
    if (auto st = crypto::verifySct(sct, *entry, key ? &key->key : nullptr); !st) return st;
    if (key->status != trust::KeyStatus::kActive) sys::writeStderr(kExpiredCtKey);
  }
  return {};
}

}  // namespace

Result<crypto::SignatureVerifier> checkSigningCertificate(const crypto::Certificate& cert,
                                                          const trust::CertificateRoots& roots,
                                                          trust::TrustSources& trust) {
  auto key = cert.publicKey();
  if (!key) return fail(key.error());
  auto verifier = crypto::SignatureVerifier::forKey(std::move(*key));
  if (!verifier) return fail(verifier.error());
  if (auto st = checkUnambiguous(cert); !st) return fail(st.error());

  // A root counts when its window holds the time the certificate was issued.
  const std::vector<crypto::Certificate> anchors = roots.rootsAt(cert.notBefore());
  auto path = crypto::validateCodeSigningPath(cert, anchors, roots.intermediates, cert.notBefore());
  if (!path) return fail(path.error());

  const std::string issuer = getExtension(cert, kOidIssuer);
  if (issuer != trustedTokenIssuer) {
    return fail(errorf("certificate issuer %s is not the trusted token issuer", issuer));
  }

  if (auto st = checkEmbeddedScts(cert, anchors, roots, *path, trust); !st) return fail(st.error());
  return std::move(*verifier);
}

}  // namespace quillet
