#include "pkg/provenance/trust/loaders.h"

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/sys/output.h"
#include "pkg/provenance/trust/local_files.h"
#include "pkg/provenance/trust/trust_root_client.h"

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

// A target chosen for a usage, read and checked against the trusted metadata.
struct UsageTarget {
  std::string name;
  std::string data;
  KeyStatus status = KeyStatus::kActive;
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct SigstoreMetadata {
  std::string usage;  // lower case: "fulcio", "rekor", "ctfe" or "unknown"
  KeyStatus status = KeyStatus::kActive;
};

// {"sigstore": {"usage": U, "status": S}} with known U and S in any case;
// other members are ignored. std::nullopt for any other shape.
std::optional<SigstoreMetadata> sigstoreMetadata(const nlohmann::json& custom) {
  if (!custom.is_object()) return std::nullopt;
  const auto sig = custom.find("sigstore");
  if (sig == custom.end() || !sig->is_object()) return std::nullopt;
  const auto usage = sig->find("usage");
  const auto status = sig->find("status");
  if (usage == sig->end() || !usage->is_string() || status == sig->end() || !status->is_string()) {
    return std::nullopt;
  }
  SigstoreMetadata out;
  out.usage = lower(usage->get<std::string>());
  if (out.usage != "fulcio" && out.usage != "rekor" && out.usage != "ctfe" &&
      out.usage != "unknown") {
    return std::nullopt;
  }
  const std::string s = lower(status->get<std::string>());
  if (s == "active") out.status = KeyStatus::kActive;
  else if (s == "expired") out.status = KeyStatus::kExpired;
  else if (s == "unknown") out.status = KeyStatus::kUnknown;
  else return std::nullopt;
  return out;
}

// The targets whose custom metadata names `usage` (lower case); when there is
// none, the fallbacks that exist, as active.
Result<std::vector<UsageTarget>> targetsByUsage(TrustRootClient& client, std::string_view usage,
                                                std::initializer_list<const char*> fallbacks) {
  auto all = client.targets();
  if (!all) return fail(all.error());
  std::vector<UsageTarget> out;
  for (const TargetInfo& target : *all) {
    if (target.custom.is_null()) continue;  // not trust material (e.g. trusted_root.json)
    const auto meta = sigstoreMetadata(target.custom);
    if (!meta) {
      sys::writeStderr(sprintf(
          "**Warning** Custom metadata not configured properly for target %s, skipping target\n",
          target.name));
      continue;
    }
    if (meta->usage != usage) continue;
    auto data = client.readTarget(target);
    if (!data) return fail(data.error());
    out.push_back(UsageTarget{target.name, std::move(*data), meta->status});
  }
  if (!out.empty()) return out;

  std::string names;
  for (const char* name : fallbacks) {
    names += names.empty() ? name : std::string(", ") + name;
    auto target = client.targetInfo(name);
    if (!target) {
      sys::writeStderr(sprintf("**Warning** Missing fallback target %s, skipping\n", name));
      continue;
    }
    auto data = client.readTarget(*target);
    if (!data) return fail(data.error());
    out.push_back(UsageTarget{name, std::move(*data), KeyStatus::kActive});
  }
  if (out.empty()) {
    return fail(errorf("no matching targets by custom metadata, fallbacks not found: %s", names));
  }
  return out;
}

Result<TrustedLogKeys> logKeysFromRepository(const net::Context& ctx) {
  auto client = TrustRootClient::fromEnvironment(ctx);
  if (!client) return fail(client.error());
  auto targets = targetsByUsage(*client, "rekor", {"rekor.pub"});
  if (!targets) return fail(targets.error());
  TrustedLogKeys keys;
  for (const auto& t : *targets) {
    auto key = rekorKeyFromPem(t.data, t.name);
    if (!key) return fail(key.error());
    keys.emplace(logId(*key), TrustedKey{*key, t.status});
  }
  return keys;
}

Result<CertificateRoots> rootsFromRepository() {
  auto client = TrustRootClient::fromEnvironment(net::Context::background());
  if (!client) return fail(client.error());
  auto targets = targetsByUsage(*client, "fulcio", {"fulcio.crt.pem", "fulcio_v1.crt.pem"});
  if (!targets) return fail(targets.error());
  CertificateRoots roots;
  for (const auto& t : *targets) {
    if (auto st = addCertificates(t.data, t.name, roots); !st) return fail(st.error());
  }
  return roots;
}

Result<TrustedCtLogKeys> ctLogKeysFromRepository() {
  auto client = TrustRootClient::fromEnvironment(net::Context::background());
  if (!client) return fail(client.error());
  auto targets = targetsByUsage(*client, "ctfe", {"ctfe.pub"});
  if (!targets) return fail(targets.error());
  TrustedCtLogKeys keys;
  for (const auto& t : *targets) {
    auto key = crypto::PublicKey::fromPem(t.data);
    if (!key) return fail(errorf("parsing CT log public key %s: %w", t.name, key.error()));
    keys.emplace(ctLogId(*key), TrustedKey{*key, t.status});
  }
  return keys;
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
    return logKeysFromRepository(ctx);
  }();
  if (keys && keys->empty()) return fail("none of the Rekor public keys have been found");
  return keys;
}

Result<CertificateRoots> loadCertificateRootsUncached() {
  Result<CertificateRoots> roots = [&]() -> Result<CertificateRoots> {
    if (auto path = setting(kRootFileEnv)) return rootsFromFile(*path);
    return rootsFromRepository();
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
    return ctLogKeysFromRepository();
  }();
  if (keys && keys->empty()) return fail("none of the CTFE keys have been found");
  return keys;
}

}  // namespace quillet::trust
