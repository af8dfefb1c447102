// The signing certificate check on a certificate from outside: path building
// to the trusted roots, extended key usages along the path, the token issuer,
// and the embedded SCT list verified over the precertificate.
//
// The input is made of parts (fuzz/input.h): "leaf" (DER), any number of
// "root" and "intermediate" (DER) and "ctlog" / "ctlog-expired" (a PEM
// public key, listed under its RFC 6962 log ID). Seeds come from
// fuzz/make_seeds.cpp.
#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/builder.h"
#include "pkg/provenance/certificate_check.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/identity.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<crypto::Certificate> leaf;
  trust::CertificateRoots roots;
  trust::TrustedCtLogKeys ctKeys;
  for (const auto& [name, content] : fuzz::splitParts(fuzz::textOf(data, size))) {
    if (name == "ctlog" || name == "ctlog-expired") {
      auto key = crypto::PublicKey::fromPem(content);
      if (!key) continue;
      const auto status = name == "ctlog" ? trust::KeyStatus::kActive : trust::KeyStatus::kExpired;
      const auto logId = crypto::sha256(key->spkiDer());
      ctKeys.insert_or_assign(Bytes(logId.begin(), logId.end()), trust::TrustedKey{*key, status});
      continue;
    }
    auto cert = crypto::Certificate::fromDer(asBytes(content));
    if (!cert) continue;
    if (name == "leaf") {
      leaf = std::move(*cert);
    } else if (name == "root") {
      roots.roots.push_back(std::move(*cert));
    } else if (name == "intermediate") {
      roots.intermediates.push_back(std::move(*cert));
    }
  }
  if (!leaf) return 0;
  bool loaded = false;
  trust::TrustSources::Loaders loaders;
  loaders.ctLogKeys = [&](terminal::Text&) -> Result<trust::TrustedCtLogKeys> {
    loaded = true;
    return ctKeys;
  };
  trust::TrustSources trust(std::move(loaders));
  auto verifier = checkSigningCertificate(*leaf, roots, trust);
  if (!verifier) {
    require(!verifier.error().message().empty(), "a refused certificate says why");
    return 0;
  }
  require(!roots.roots.empty(), "a certificate passes only with a trusted root");
  require(getExtension(*leaf, kOidIssuer) == trustedTokenIssuer, "a passing certificate names the token issuer");
  require(!loaded || !ctKeys.empty(), "a passing certificate with SCTs had a CT key to check them");
  return 0;
}
