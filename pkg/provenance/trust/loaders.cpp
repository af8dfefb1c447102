/*
 * Gathers log keys, certificate roots, CT log keys and timestamp trust from local files, a
 * trusted-root document or the trust-root repository. TrustSources::fromSettings builds one loader
 * for each kind, and the loaders share the document and the repository client, so these are opened
 * at most once between them. TrustSources::get runs a loader on the first request, keeps its value
 * or its error from then on, and writes out the notices it gathered. For keys and roots a file of
 * their own wins over the document, and the document over the repository; timestamp trust follows
 * an order of its own.
 */
#include "pkg/provenance/trust/loaders.h"

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/codec/terminal_text.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/sys/output.h"
#include "pkg/provenance/trust/local_files.h"
#include "pkg/provenance/trust/timestamp_trust.h"
#include "pkg/provenance/trust/trust_root_client.h"
#include "pkg/provenance/trust/trusted_root.h"

namespace quillet::trust {
namespace {

constexpr const char* kRekorKeyEnv = "SIGSTORE_REKOR_PUBLIC_KEY";
constexpr const char* kRootFileEnv = "SIGSTORE_ROOT_FILE";
constexpr const char* kCtLogKeyEnv = "SIGSTORE_CT_LOG_PUBLIC_KEY_FILE";
constexpr const char* kTrustedRootEnv = "QUILLET_TRUSTED_ROOT";

// An environment setting; unset and empty are the same.
std::optional<std::string> setting(const char* name) {
  // getenv points into the environment's own storage, which a later change may overwrite, so the
  // value is copied out.
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The IDs are digests of the SubjectPublicKeyInfo as read (see
// crypto::PublicKey::spkiDer), so a key is never encoded again for its ID.
std::string logId(const crypto::PublicKey& key) { return hex::encode(crypto::sha256(key.spkiDer())); }

// The same digest that logId writes as 64 hex characters, here as the 32 raw bytes by which CT log
// keys are looked up.
Bytes ctLogId(const crypto::PublicKey& key) {
  const auto digest = crypto::sha256(key.spkiDer());
  return Bytes(digest.begin(), digest.end());
}

// `source` is a target name or a file path and serves only the error text. The key type is settled
// here, at loading, whereas CT log keys are taken in whatever type the parser reads.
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
  // The bundle is parsed whole before `out` is touched, so a failure adds nothing from it.
  // Repeated calls add to the same `out`, which is how several targets make up one set of roots.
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

// Changes ASCII letters only, so the outcome does not depend on the locale.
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
  // "unknown" counts as well formed: such a target matches none of the usages asked for and is
  // passed over silently, whereas an unlisted usage makes the caller print a warning.
  if (out.usage != "fulcio" && out.usage != "rekor" && out.usage != "ctfe" && out.usage != "unknown") {
    return std::nullopt;
  }
  const std::string s = lower(status->get<std::string>());
  if (s == "active")
    out.status = KeyStatus::kActive;
  else if (s == "expired")
    out.status = KeyStatus::kExpired;
  else if (s == "unknown")
    out.status = KeyStatus::kUnknown;
  else
    return std::nullopt;
  return out;
}

// The targets whose custom metadata names `usage` (lower case); when there is
// none, the fallbacks that exist, as active. Warning lines go to `notices`.
Result<std::vector<UsageTarget>> targetsByUsage(TrustRootClient& client, std::string_view usage,
                                                std::initializer_list<const char*> fallbacks, terminal::Text& notices) {
  auto all = client.topLevelTargets();
  if (!all) return fail(all.error());
  std::vector<UsageTarget> out;
  for (const TargetInfo& target : *all) {
    if (target.custom.is_null()) continue;  // not trust material (e.g. trusted_root.json)
    const auto meta = sigstoreMetadata(target.custom);
    if (!meta) {
      // The name is the trust repository's: shown through the escaper.
      notices += terminal::format(
          "**Warning** Custom metadata not configured properly for target %s, skipping target\n", target.name);
      continue;
    }
    // Compared before reading, so targets meant for another usage are not read.
    if (meta->usage != usage) continue;
    auto data = client.readTarget(target);
    // A matching target that cannot be read fails the whole load; going on without it would
    // quietly shrink the trusted set.
    if (!data) return fail(data.error());
    out.push_back(UsageTarget{target.name, std::move(*data), meta->status});
  }
  // One match of whatever status is enough to leave the fallbacks out. A target marked expired is
  // returned with that status, not replaced by a fallback marked active.
  if (!out.empty()) return out;

  std::string names;
  for (const char* name : fallbacks) {
    // Collects the names tried for the final error, for example "fulcio.crt.pem,
    // fulcio_v1.crt.pem".
    names += names.empty() ? name : std::string(", ") + name;
    auto target = client.targetInfo(name);
    if (!target) {
      // A single missing fallback is only a warning; the load fails when not one of them was
      // found.
      notices += terminal::format("**Warning** Missing fallback target %s, skipping\n", name);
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

Result<TrustedLogKeys> logKeysFromRepository(TrustRootClient& client, terminal::Text& notices) {
  auto targets = targetsByUsage(client, "rekor", {"rekor.pub"}, notices);
  if (!targets) return fail(targets.error());
  TrustedLogKeys keys;
  for (const auto& t : *targets) {
    auto key = rekorKeyFromPem(t.data, t.name);
    // One key that does not parse, or is not ECDSA, fails the whole set; the keys read before it
    // are dropped.
    if (!key) return fail(key.error());
    keys.emplace(logId(*key), TrustedKey{*key, t.status});
  }
  return keys;
}

Result<CertificateRoots> rootsFromRepository(TrustRootClient& client, terminal::Text& notices) {
  auto targets = targetsByUsage(client, "fulcio", {"fulcio.crt.pem", "fulcio_v1.crt.pem"}, notices);
  if (!targets) return fail(targets.error());
  CertificateRoots roots;
  for (const auto& t : *targets) {
    if (auto st = addCertificates(t.data, t.name, roots); !st) return fail(st.error());
  }
  return roots;
}

Result<TrustedCtLogKeys> ctLogKeysFromRepository(TrustRootClient& client, terminal::Text& notices) {
  auto targets = targetsByUsage(client, "ctfe", {"ctfe.pub"}, notices);
  if (!targets) return fail(targets.error());
  TrustedCtLogKeys keys;
  for (const auto& t : *targets) {
    auto key = crypto::PublicKey::fromPem(t.data);
    if (!key) return fail(errorf("parsing CT log public key %s: %w", t.name, key.error()));
    keys.emplace(ctLogId(*key), TrustedKey{*key, t.status});
  }
  return keys;
}

Result<TrustedLogKeys> logKeysFromFile(const std::string& path, terminal::Text& notices) {
  // Noted before the file is read, so the user learns of the override even when reading or parsing
  // then fails.
  notices += terminal::format("**Warning** Using a non-standard public key for Rekor: %s\n", terminal::asGiven(path));
  auto pem = readFile(path, kMaxTrustFileBytes);
  if (!pem) return fail(pem.error());
  auto key = rekorKeyFromPem(*pem, path);
  if (!key) return fail(key.error());
  TrustedLogKeys keys;
  keys.emplace(logId(*key), TrustedKey{*key, KeyStatus::kActive});
  return keys;
}

Result<CertificateRoots> rootsFromFile(const std::string& path) {
  auto pem = readFile(path, kMaxTrustFileBytes);
  if (!pem) return fail(pem.error());
  CertificateRoots roots;
  if (auto st = addCertificates(*pem, path, roots); !st) return fail(st.error());
  return roots;
}

Result<TrustedCtLogKeys> ctLogKeysFromFile(const std::string& path, terminal::Text& notices) {
  notices +=
      terminal::format("**Warning** Using a non-standard public key for verifying SCT: %s\n", terminal::asGiven(path));
  auto raw = readFile(path, kMaxTrustFileBytes);
  if (!raw) return fail(raw.error());
  auto key = crypto::PublicKey::fromPem(*raw);
  // PEM is tried first, then the same bytes as DER. The second attempt overwrites the first
  // result, so when both fail the error reported is the DER parser's.
  if (!key) {
    notices += "Failed to decode non-standard public key for verifying SCT using PEM decode, trying as DER";
    key = crypto::PublicKey::fromDer(asBytes(*raw));
    if (!key) return fail(errorf("parsing CT log public key %s: %w", path, key.error()));
  }
  TrustedCtLogKeys keys;
  keys.emplace(ctLogId(*key), TrustedKey{*key, KeyStatus::kActive});
  return keys;
}

// One view of the trusted-root document, or the reason it could not be read.
template <class T>
Result<T> fromDocument(Result<const TrustedRoot*> document, T (TrustedRoot::*view)() const) {
  if (!document) return fail(document.error());
  return ((*document)->*view)();
}

// An empty set of material is a failure with `none`.
template <class T>
Result<T> nonEmpty(Result<T> loaded, const char* none) {
  // Only a successful but empty load is turned into this failure; an earlier error passes through
  // unchanged.
  if (loaded && loaded->empty()) return fail(none);
  return loaded;
}

}  // namespace

std::vector<crypto::Certificate> CertificateRoots::rootsAt(std::int64_t t) const {
  // No windows at all means the roots are not limited in time, as with roots read from PEM, where
  // addCertificates sets none.
  if (rootWindows.empty()) return roots;
  std::vector<crypto::Certificate> out;
  // Root i belongs to window i. Should the lists differ in length, a root without a window is left
  // out: with 3 roots and 2 windows the third is not returned.
  for (size_t i = 0; i < roots.size() && i < rootWindows.size(); ++i) {
    if (rootWindows[i].holds(t)) out.push_back(roots[i]);
  }
  return out;
}

TrustSettings TrustSettings::fromEnvironment() {
  TrustSettings s;
  s.rekorKeyFile = setting(kRekorKeyEnv);
  s.rootFile = setting(kRootFileEnv);
  s.ctLogKeyFile = setting(kCtLogKeyEnv);
  s.trustedRootFile = setting(kTrustedRootEnv);
  s.repository = TrustRootOptions::fromEnvironment();
  return s;
}

TrustSources::TrustSources(Loaders loaders, sys::DebugAccount debug) : debug_(debug) {
  logKeys_.load = std::move(loaders.logKeys);
  roots_.load = std::move(loaders.certificateRoots);
  ctLogKeys_.load = std::move(loaders.ctLogKeys);
  timestampTrust_.load = std::move(loaders.timestampTrust);
  // A missing timestamp loader is replaced by one that yields a default TimestampTrust, so callers
  // may leave it unset. For the other kinds a missing loader becomes the error "no loader" on
  // first use.
  if (!timestampTrust_.load) {
    timestampTrust_.load = [](terminal::Text&) -> Result<std::shared_ptr<const TimestampTrust>> {
      return std::make_shared<const TimestampTrust>();
    };
  }
}

// The context and settings move into one shared object that each loader holds on to, so the
// returned TrustSources does not depend on the caller's `ctx` reference. Nothing is read or opened
// here.
TrustSources TrustSources::fromSettings(const net::Context& ctx, TrustSettings settings, sys::DebugAccount debug) {
  // The trusted-root document and the trust-root repository the three
  // loaders share, each read or opened on first need.
  struct Shared {
    net::Context ctx;
    TrustSettings settings;
    // Two layers: an empty optional means not tried yet, while a filled one holds the outcome. A
    // failure is remembered too, so the next loader gets the same error without another attempt.
    std::optional<Result<TrustedRoot>> document;
    std::optional<Result<TrustRootClient>> client;
    Result<const TrustedRoot*> trustedRoot() {
      // Dereferences the path unchecked: call this only when trustedRootFile is set, as the
      // loaders test beforehand.
      if (!document) document.emplace(TrustedRoot::fromFile(*settings.trustedRootFile));
      if (!*document) return fail(document->error());
      // The pointer leads into the shared object and is good only while some loader still holds
      // that object.
      return &**document;
    }
    Result<TrustRootClient*> repository() {
      if (!client) client.emplace(TrustRootClient::open(ctx, settings.repository));
      if (!*client) return fail(client->error());
      return &**client;
    }
    // Uses the instant stored in the repository settings, in whole seconds, and not a fresh clock
    // reading, so it stays the same however late a loader runs.
    std::int64_t now() const {
      return std::chrono::duration_cast<std::chrono::seconds>(settings.repository.now.time_since_epoch()).count();
    }
  };
  auto shared = std::make_shared<Shared>(Shared{ctx, std::move(settings), std::nullopt, std::nullopt});
  Loaders loaders;
  loaders.logKeys = [shared](terminal::Text& notices) -> Result<TrustedLogKeys> {
    // The inner lambda lets each source return early while the test for an empty set stays in one
    // place behind them all.
    Result<TrustedLogKeys> keys = [&]() -> Result<TrustedLogKeys> {
      if (const auto& path = shared->settings.rekorKeyFile) return logKeysFromFile(*path, notices);
      if (shared->settings.trustedRootFile) return fromDocument(shared->trustedRoot(), &TrustedRoot::logKeys);
      // In this loader a stopped context is reported before the repository is opened; the two file
      // sources above do not consult it.
      if (auto st = shared->ctx.check(); !st) return fail(st.error());
      auto client = shared->repository();
      if (!client) return fail(client.error());
      return logKeysFromRepository(**client, notices);
    }();
    return nonEmpty(std::move(keys), "none of the Rekor public keys have been found");
  };
  loaders.certificateRoots = [shared](terminal::Text& notices) -> Result<CertificateRoots> {
    Result<CertificateRoots> roots = [&]() -> Result<CertificateRoots> {
      if (const auto& path = shared->settings.rootFile) return rootsFromFile(*path);
      if (shared->settings.trustedRootFile) {
        return fromDocument(shared->trustedRoot(), &TrustedRoot::certificateRoots);
      }
      auto client = shared->repository();
      if (!client) return fail(client.error());
      return rootsFromRepository(**client, notices);
    }();
    // Intermediates alone do not count: a bundle without a self-signed certificate fails here even
    // though it parsed.
    if (roots && roots->roots.empty()) return fail("none of the Fulcio roots have been found");
    return roots;
  };
  loaders.ctLogKeys = [shared](terminal::Text& notices) -> Result<TrustedCtLogKeys> {
    Result<TrustedCtLogKeys> keys = [&]() -> Result<TrustedCtLogKeys> {
      if (const auto& path = shared->settings.ctLogKeyFile) return ctLogKeysFromFile(*path, notices);
      if (shared->settings.trustedRootFile) {
        auto document = shared->trustedRoot();
        if (!document) return fail(document.error());
        // This view needs a time, so it cannot go through fromDocument, which calls views that
        // take no argument.
        return (*document)->ctLogKeys(shared->now());
      }
      auto client = shared->repository();
      if (!client) return fail(client.error());
      return ctLogKeysFromRepository(**client, notices);
    }();
    return nonEmpty(std::move(keys), "none of the CTFE keys have been found");
  };
  loaders.timestampTrust = [shared](terminal::Text&) -> Result<std::shared_ptr<const TimestampTrust>> {
    const TrustSettings& s = shared->settings;
    // Unlike in the other loaders, the document comes first here, even when the separate key and
    // root files are set as well.
    if (s.trustedRootFile) {
      auto document = shared->trustedRoot();
      if (!document) return fail(document.error());
      return std::make_shared<const TimestampTrust>(TimestampTrust::of(**document, true));
    }
    // With all three files given, the result is an empty TimestampTrust and the repository is not
    // opened. If even one is missing, the repository's document is read.
    if (s.rekorKeyFile && s.rootFile && s.ctLogKeyFile) return std::make_shared<const TimestampTrust>();
    if (auto st = shared->ctx.check(); !st) return fail(st.error());
    auto client = shared->repository();
    if (!client) return fail(client.error());
    auto document = TrustedRoot::fromRepository(**client);
    if (!document) return fail(document.error());
    // The flag is false when a Rekor key file is set, whereas for a document file it is true in
    // either case.
    return std::make_shared<const TimestampTrust>(TimestampTrust::of(*document, !s.rekorKeyFile));
  };
  return TrustSources(std::move(loaders), debug);
}

TrustSources TrustSources::fromEnvironment(const net::Context& ctx, sys::DebugAccount debug) {
  return fromSettings(ctx, TrustSettings::fromEnvironment(), debug);
}

TrustSources TrustSources::given(Result<TrustedLogKeys> logKeys, Result<CertificateRoots> roots,
                                 Result<TrustedCtLogKeys> ctLogKeys,
                                 std::shared_ptr<const TimestampTrust> timestampTrust) {
  // Wraps a ready value, or a ready error, as a loader that ignores the notices and returns a
  // copy.
  auto fixed = [](auto value) { return [value = std::move(value)](terminal::Text&) { return value; }; };
  Loaders loaders{fixed(std::move(logKeys)), fixed(std::move(roots)), fixed(std::move(ctLogKeys))};
  // A null pointer leaves this loader unset, and the constructor then puts its default in place.
  if (timestampTrust) {
    loaders.timestampTrust = fixed(Result<std::shared_ptr<const TimestampTrust>>(std::move(timestampTrust)));
  }
  return TrustSources(std::move(loaders));
}

template <class T>
Result<const T*> TrustSources::get(Slot<T>& slot, bool replay) {
  const bool first = !slot.value;
  if (first) {
    // The outcome is stored even when it is an error, so a failed load is not repeated. Once the
    // last loader of fromSettings has been dropped, the document and client they shared are freed.
    slot.value.emplace(slot.load ? slot.load(slot.notices) : fail("no loader"));
    slot.load = nullptr;  // what it held is no longer needed
  }
  // With `replay` the kept notices are written on every call, otherwise on the first call only.
  // Log keys and CT log keys replay theirs; certificate roots and timestamp trust do not.
  if ((first || replay) && !slot.notices.empty()) sys::writeStderr(slot.notices);
  if (first && !*slot.value && debug_.on()) {
    // The loader's last line may be left open; the account's starts afresh.
    if (!slot.notices.empty() && !slot.notices.view().ends_with('\n')) sys::writeStderr("\n");
    debug_.trustMaterialFailed(std::string(slot.what) + ": " + slot.value->error().message());
  }
  if (!*slot.value) return fail(slot.value->error());
  // Points into the slot, so callers may use it only while this TrustSources exists and stays in
  // place.
  return &**slot.value;
}

Result<const TrustedLogKeys*> TrustSources::logKeys() { return get(logKeys_, true); }

Result<const CertificateRoots*> TrustSources::certificateRoots() { return get(roots_, false); }

Result<const TrustedCtLogKeys*> TrustSources::ctLogKeys() { return get(ctLogKeys_, true); }

Result<const TimestampTrust*> TrustSources::timestampTrust() {
  auto held = get(timestampTrust_, false);
  if (!held) return fail(held.error());
  // The slot holds a shared pointer, and this hands out the plain pointer inside it; ownership
  // stays with the slot.
  return (*held)->get();
}

}  // namespace quillet::trust
