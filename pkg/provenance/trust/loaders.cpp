#include "pkg/provenance/trust/loaders.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/sys/output.h"
#include "pkg/provenance/trust/local_files.h"

namespace quillet::trust {
namespace {

constexpr const char* kRekorKeyEnv = "SIGSTORE_REKOR_PUBLIC_KEY";
constexpr const char* kRootFileEnv = "SIGSTORE_ROOT_FILE";
constexpr const char* kCtLogKeyEnv = "SIGSTORE_CT_LOG_PUBLIC_KEY_FILE";

// An environment setting; unset and empty are the same.
std::optional<std::string> setting(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::string logId(const crypto::PublicKey& key) {
  const auto digest = crypto::sha256(key.spkiDer());
  return hex::encode(digest);
}

Bytes ctLogId(const crypto::PublicKey& key) {
  const auto digest = crypto::sha256(key.spkiDer());
  return Bytes(digest.begin(), digest.end());
}

Result<crypto::PublicKey> rekorKeyFromPem(std::string_view pem, std::string_view source) {
  auto key = crypto::PublicKey::fromPem(pem);
  if (!key) return fail(errorf("parsing Rekor public key %s: %w", source, key.error()));
  if (key->type() != crypto::KeyType::kEcdsa) {
    return fail(errorf("Rekor public key %s is not an ECDSA key", source));
  }
  return key;
}

// Sorts the certificates of a PEM bundle into anchors and the rest.
Status addCertificates(std::string_view pem, std::string_view source, CertificateRoots& out) {
  auto certs = crypto::Certificate::allFromPem(pem);
  if (!certs) return fail(errorf("parsing certificates %s: %w", source, certs.error()));
  for (auto& cert : *certs) {
    (cert.isSelfSigned() ? out.roots : out.intermediates).push_back(std::move(cert));
  }
  return {};
}

// The TUF path, until the trust-root client lands: a clear failure naming
// the setting that would have supplied the material.
template <class T>
Result<T> fromRepository(const char* what, const char* env) {
  return fail(errorf("loading %s from the TUF repository is not available: set %s", what, env));
}

Result<TrustedLogKeys> logKeysFromFile(const std::string& path) {
  sys::writeStderr(sprintf("**Warning** Using a non-standard public key for Rekor: %s\n", path));
  auto pem = readFile(path);
  if (!pem) return fail(pem.error());
  auto key = rekorKeyFromPem(*pem, path);
  if (!key) return fail(key.error());
  TrustedLogKeys keys;
  keys.emplace(logId(*key), TrustedKey{*key, KeyStatus::kActive});
  return keys;
}

Result<CertificateRoots> rootsFromFile(const std::string& path) {
  auto pem = readFile(path);
  if (!pem) return fail(pem.error());
  CertificateRoots roots;
  if (auto st = addCertificates(*pem, path, roots); !st) return fail(st.error());
  return roots;
}

Result<TrustedCtLogKeys> ctLogKeysFromFile(const std::string& path) {
  sys::writeStderr(
      sprintf("**Warning** Using a non-standard public key for verifying SCT: %s\n", path));
  auto raw = readFile(path);
  if (!raw) return fail(raw.error());
  auto key = crypto::PublicKey::fromPem(*raw);
  if (!key) {
    sys::writeStderr(
        "Failed to decode non-standard public key for verifying SCT using PEM decode, trying as "
        "DER");
    key = crypto::PublicKey::fromDer(asBytes(*raw));
    if (!key) return fail(errorf("parsing CT log public key %s: %w", path, key.error()));
  }
  TrustedCtLogKeys keys;
  keys.emplace(ctLogId(*key), TrustedKey{*key, KeyStatus::kActive});
  return keys;
}

}  // namespace

Result<TrustedLogKeys> LoadTrustedLogKeys(const net::Context& ctx) {
  Result<TrustedLogKeys> keys = [&]() -> Result<TrustedLogKeys> {
    if (auto path = setting(kRekorKeyEnv)) return logKeysFromFile(*path);
    if (auto st = ctx.check(); !st) return fail(st.error());
    return fromRepository<TrustedLogKeys>("the Rekor public keys", kRekorKeyEnv);
  }();
  if (keys && keys->empty()) return fail("none of the Rekor public keys have been found");
  return keys;
}

Result<CertificateRoots> loadCertificateRootsUncached() {
  Result<CertificateRoots> roots = [&]() -> Result<CertificateRoots> {
    if (auto path = setting(kRootFileEnv)) return rootsFromFile(*path);
    return fromRepository<CertificateRoots>("the Fulcio roots", kRootFileEnv);
  }();
  if (roots && roots->roots.empty()) return fail("none of the Fulcio roots have been found");
  return roots;
}

Result<const CertificateRoots*> LoadCertificateRoots() {
  // The one piece of process-wide state: loaded on first use, thread-safe.
  static const Result<CertificateRoots> loaded = loadCertificateRootsUncached();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

Result<TrustedCtLogKeys> LoadTrustedCtLogKeys() {
  Result<TrustedCtLogKeys> keys = [&]() -> Result<TrustedCtLogKeys> {
    if (auto path = setting(kCtLogKeyEnv)) return ctLogKeysFromFile(*path);
    return fromRepository<TrustedCtLogKeys>("the CTFE keys", kCtLogKeyEnv);
  }();
  if (keys && keys->empty()) return fail("none of the CTFE keys have been found");
  return keys;
}

}  // namespace quillet::trust
