/*
 * Keeps a signed TUF repository in memory that tests can change step by step. Edits such as
 * addTarget, delegate or rotateKeys alter state and set dirty flags; publish() then writes the
 * root if needed, the changed targets roles, a snapshot listing those roles and a timestamp
 * listing the snapshot. Each file describes the bytes of the one before, so that order is fixed.
 * With consistent snapshots, names carry versions or hashes and older files stay available. TufKey
 * pairs a private key with its public listing and ID, while MemoryRemote and MemoryStore play the
 * server and the client's storage.
 */
#include "tests/support/tuf_repo.h"

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <ctime>
#include <stdexcept>

#include "pkg/provenance/codec/canonical_json.h"
#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/raw_keys.h"
#include "pkg/provenance/crypto/ssl.h"
#include "pkg/provenance/trust/tuf_metadata.h"
#include "tests/support/files.h"

namespace quillet::testing {
namespace {

constexpr const char* kSpecVersion = "1.0.31";

// Reports misuse by a test, such as an unknown role, as well as OpenSSL failures, so the OpenSSL
// text at the end need not be the cause.
void require(bool ok, const std::string& what) {
  if (!ok) throw std::logic_error("TufRepo: " + what + ": " + ssl::lastError("no detail"));
}

// Signatures and key IDs are computed over this form, so they do not depend on the indentation of
// the served files.
std::string canonical(const nlohmann::json& value) {
  auto out = canonical_json::encode(value);
  require(out.has_value(), "canonical form");
  return *out;
}

std::string digestHex(const char* algorithm, const std::string& data) {
  auto d = crypto::digestByName(algorithm, asBytes(data));
  require(d.has_value(), algorithm);
  return hex::encode(*d);
}

std::string publicPem(EVP_PKEY* key) {
  ssl::Bio bio(BIO_new(BIO_s_mem()));
  require(bio && PEM_write_bio_PUBKEY(bio.get(), key) == 1, "PEM export");
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the text is copied into the string before `bio` is
  // released.
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

// `key`'s public key as PEM with its EC point written compressed.
std::string compressedPublicPem(EVP_PKEY* key) {
  // The point format is a setting on the key object, which copies of a TufKey share. Setting it on
  // a duplicate keeps later PEM exports of the original uncompressed.
  ssl::PKey copy(EVP_PKEY_dup(key));
  require(copy && EVP_PKEY_set_utf8_string_param(copy.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                                 OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_COMPRESSED) == 1,
          "EC point format");
  return publicPem(copy.get());
}

bool isTopLevel(const std::string& role) {
  return role == "root" || role == "timestamp" || role == "snapshot" || role == "targets";
}

}  // namespace

TufKey TufKey::generate(TufKeyKind kind) {
  EVP_PKEY* raw = nullptr;
  switch (kind) {
    case TufKeyKind::kEd25519:
      raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
    case TufKeyKind::kEcdsaHexPoint:
    case TufKeyKind::kEcdsaPem:
    case TufKeyKind::kEcdsaPemCompressed:
    case TufKeyKind::kEcdsaShortName:
      // The four ECDSA kinds use the same sort of key and differ only in how it is listed, which
      // is why listedAs() can switch between them.
      raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case TufKeyKind::kRsaPss:
      // The bit count travels as a variadic argument and OpenSSL reads a size_t, so a plain int
      // would be the wrong type.
      raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
      break;
  }
  require(raw != nullptr, "key generation");
  TufKey k;
  k.key_ = std::shared_ptr<EVP_PKEY>(raw, EVP_PKEY_free);
  // Must be set before listedAs(), which compares it with the requested kind and then fills in the
  // entry and ID.
  k.kind_ = kind;
  return k.listedAs(kind);
}

// Keeps the private key and changes only its public description. The ID is a hash of that
// description, so one key listed in two ways has two IDs.
TufKey TufKey::listedAs(TufKeyKind kind) const {
  const auto ec = [](TufKeyKind k) {
    return k == TufKeyKind::kEcdsaHexPoint || k == TufKeyKind::kEcdsaPem || k == TufKeyKind::kEcdsaPemCompressed ||
           k == TufKeyKind::kEcdsaShortName;
  };
  require(kind == kind_ || (ec(kind) && ec(kind_)), "relisting a key as another algorithm");
  EVP_PKEY* raw = key_.get();
  TufKey k = *this;
  k.kind_ = kind;
  std::string keytype;
  std::string scheme;
  std::string pub;
  switch (kind) {
    case TufKeyKind::kEd25519: {
      Bytes bytes(32);
      size_t len = bytes.size();
      require(EVP_PKEY_get_raw_public_key(raw, bytes.data(), &len) == 1, "Ed25519 export");
      keytype = scheme = "ed25519";
      pub = hex::encode(bytes);
      break;
    }
    case TufKeyKind::kEcdsaHexPoint: {
      // An uncompressed P-256 point takes 1 + 32 + 32 = 65 bytes, which become 130 hex digits.
      Bytes point(65);
      size_t len = 0;
      require(EVP_PKEY_get_octet_string_param(raw, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &len) == 1,
              "EC point export");
      point.resize(len);
      keytype = scheme = "ecdsa-sha2-nistp256";
      pub = hex::encode(point);
      break;
    }
    case TufKeyKind::kEcdsaPem:
      keytype = scheme = "ecdsa-sha2-nistp256";
      pub = publicPem(raw);
      break;
    case TufKeyKind::kEcdsaPemCompressed:
      keytype = scheme = "ecdsa-sha2-nistp256";
      pub = compressedPublicPem(raw);
      break;
    case TufKeyKind::kEcdsaShortName:
      // Differs from kEcdsaPem only in "keytype", yet that is enough to give another key ID.
      keytype = "ecdsa";
      scheme = "ecdsa-sha2-nistp256";
      pub = publicPem(raw);
      break;
    case TufKeyKind::kRsaPss:
      keytype = "rsa";
      scheme = "rsassa-pss-sha256";
      pub = publicPem(raw);
      break;
  }
  k.entry_ = {{"keytype", keytype}, {"scheme", scheme}, {"keyval", {{"public", pub}}}};
  k.id_ = digestHex("sha256", canonical(k.entry_));
  return k;
}

TufKey TufKey::withEntryMember(const std::string& name, nlohmann::json value) const {
  TufKey k = *this;
  k.entry_[name] = std::move(value);
  // The ID is recomputed so that it still matches the altered entry. Signing does not follow the
  // entry: sign() goes by kind_, even if "scheme" was replaced.
  k.id_ = digestHex("sha256", canonical(k.entry_));
  return k;
}

std::string TufKey::sign(std::string_view message) const {
  ssl::MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  // Ed25519 does its own hashing, and OpenSSL requires a null digest for it.
  const EVP_MD* md = kind_ == TufKeyKind::kEd25519 ? nullptr : EVP_sha256();
  require(ctx && EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key_.get()) == 1, "sign init");
  if (kind_ == TufKeyKind::kRsaPss) {
    // The padding can be set only after the init call, which creates `pctx`. The salt is as long
    // as the digest, 32 bytes for SHA-256.
    require(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1,
            "PSS setup");
  }
  const auto* msg = reinterpret_cast<const unsigned char*>(message.data());
  size_t len = 0;
  // The first call only asks for the largest possible size. ECDSA signatures in DER vary in
  // length, so the second call's `len` trims the buffer. The one-shot form is needed because
  // Ed25519 cannot sign in pieces.
  require(EVP_DigestSign(ctx.get(), nullptr, &len, msg, message.size()) == 1, "sign size");
  Bytes sig(len);
  require(EVP_DigestSign(ctx.get(), sig.data(), &len, msg, message.size()) == 1, "sign");
  sig.resize(len);
  return hex::encode(sig);
}

TufRepo::TufRepo(TufRepoOptions options) : options_(options) {
  using std::chrono::days;
  const auto now = std::chrono::floor<std::chrono::seconds>(options_.now);
  topKeys_["root"] = {newKeys(options_.rootKeyCount), options_.rootThreshold};
  for (const char* role : {"timestamp", "snapshot", "targets"}) topKeys_[role] = {newKeys(1), 1};
  // Taking the first root's own keys as the "previous" ones means that root gets no extra signers.
  signedRootKeys_ = topKeys_["root"].keys;
  topExpires_["root"] = now + days(365);
  topExpires_["snapshot"] = now + days(7);
  topExpires_["timestamp"] = now + days(1);
  // This also creates the "targets" role, which publish() below goes on to write.
  targetsRoles_["targets"].expires = now + days(30);
  publish();
}

std::vector<TufKey> TufRepo::newKeys(int count) const {
  std::vector<TufKey> keys;
  for (int i = 0; i < count; ++i) keys.push_back(TufKey::generate(options_.keyKind));
  return keys;
}

TufRepo::TargetsRole& TufRepo::targetsRole(const std::string& role) {
  auto it = targetsRoles_.find(role);
  require(it != targetsRoles_.end(), "no targets role " + role);
  return it->second;
}

const TufRepo::TargetsRole& TufRepo::targetsRole(const std::string& role) const {
  auto it = targetsRoles_.find(role);
  require(it != targetsRoles_.end(), "no targets role " + role);
  return it->second;
}

// Adding a name the role already has replaces its content and custom data. The served files change
// only at the next publish().
void TufRepo::addTarget(const std::string& name, std::string content, nlohmann::json custom, const std::string& role) {
  auto& r = targetsRole(role);
  r.targets[name] = {std::move(content), std::move(custom)};
  r.dirty = true;
}

void TufRepo::removeTarget(const std::string& name, const std::string& role) {
  auto& r = targetsRole(role);
  require(r.targets.erase(name) == 1, "no target " + name);
  // Only the listing goes away at the next publish(); content that was already published stays in
  // files_.
  r.dirty = true;
}

void TufRepo::delegate(const std::string& parent, const TufDelegation& delegation) {
  // Keys and targets are looked up by role name alone, so a name can be delegated only once, even
  // by different parents.
  require(!isTopLevel(delegation.name) && !targetsRoles_.contains(delegation.name),
          "role name taken: " + delegation.name);
  auto& p = targetsRole(parent);
  p.delegations.push_back(delegation);
  // The parent's metadata carries the child's keys and threshold, so the parent has to be signed
  // again.
  p.dirty = true;
  delegatedKeys_[delegation.name] = {newKeys(delegation.keyCount), delegation.threshold};
  auto& child = targetsRoles_[delegation.name];
  child.expires = std::chrono::floor<std::chrono::seconds>(options_.now) + std::chrono::days(30);
}

void TufRepo::setExpires(const std::string& role, std::chrono::sys_seconds expires) {
  if (targetsRoles_.contains(role)) {
    auto& r = targetsRole(role);
    r.expires = expires;
    r.dirty = true;
    return;
  }
  require(topExpires_.contains(role), "no role " + role);
  // Snapshot and timestamp need no flag because publish() writes both every time; the root is
  // written only when marked.
  topExpires_[role] = expires;
  if (role == "root") rootDirty_ = true;
}

// `count` and `threshold` are not compared, so a test can ask for a threshold its keys cannot
// reach.
void TufRepo::rotateKeys(const std::string& role, int count, int threshold) {
  require(topKeys_.contains(role), "not a top-level role: " + role);
  topKeys_[role] = {newKeys(count), threshold};
  rootDirty_ = true;
  // The current targets file carries the old keys' signatures, so it is reissued with the new ones
  // even if no target changed.
  if (role == "targets") targetsRole("targets").dirty = true;
}

// Makes the next publish() issue a new root version without changing its keys.
void TufRepo::touchRoot() { rootDirty_ = true; }

std::string TufRepo::roleFileName(const std::string& role) { return trust::tuf::roleFileName(role); }

// Version 3 of "snapshot.json" becomes "3.snapshot.json". Without consistent snapshots the name
// stays the same and each version overwrites the last.
std::string TufRepo::versionedName(const std::string& base, std::int64_t version) const {
  if (!options_.consistentSnapshot) return base;
  return std::to_string(version) + "." + base;
}

// `bytes` must be the exact served text, since its length and hash are recorded when metaHashes is
// on.
nlohmann::json TufRepo::metaEntry(std::int64_t version, const std::string& bytes) const {
  nlohmann::json entry = {{"version", version}};
  if (options_.metaHashes) {
    entry["length"] = bytes.size();
    entry["hashes"] = {{"sha256", digestHex("sha256", bytes)}};
  }
  return entry;
}

std::string TufRepo::sign(const nlohmann::json& signedPart, const std::vector<TufKey>& keys) {
  const std::string message = canonical(signedPart);
  nlohmann::json sigs = nlohmann::json::array();
  for (const auto& k : keys) sigs.push_back({{"keyid", k.id()}, {"sig", k.sign(message)}});
  return nlohmann::json{{"signatures", sigs}, {"signed", signedPart}}.dump(1);
}

void TufRepo::publishRoot() {
  ++rootVersion_;
  nlohmann::json keys = nlohmann::json::object();
  nlohmann::json roles = nlohmann::json::object();
  for (const auto& [role, rk] : topKeys_) {
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& k : rk.keys) {
      // Entries are keyed by ID, so a key shared by several roles is listed once here while each
      // role names it in its own "keyids".
      keys[k.id()] = k.publicEntry();
      ids.push_back(k.id());
    }
    roles[role] = {{"keyids", ids}, {"threshold", rk.threshold}};
  }
  const nlohmann::json signedPart = {
      {"_type", "root"},
      {"spec_version", kSpecVersion},
      {"version", rootVersion_},
      {"expires", timeText(topExpires_["root"])},
      {"consistent_snapshot", options_.consistentSnapshot},
      {"keys", keys},
      {"roles", roles},
  };
  // Signed by the previous root's keys and by its own.
  std::vector<TufKey> signers = signedRootKeys_;
  // Comparing by ID lets a key kept across versions sign once. After replacing two root keys with
  // two fresh ones, the next root has four signatures; the root after that has two.
  for (const auto& k : topKeys_["root"].keys) {
    bool listed = false;
    for (const auto& s : signers) listed = listed || s.id() == k.id();
    if (!listed) signers.push_back(k);
  }
  std::string bytes = sign(signedPart, signers);
  // Kept apart from files_, so rootJson() still returns the published bytes after a test replaces
  // or removes the served file.
  roots_[rootVersion_] = bytes;
  files_[std::to_string(rootVersion_) + ".root.json"] = bytes;
  files_["root.json"] = std::move(bytes);
  // Updated only on publication: if the root keys are rotated twice in between, the middle set
  // never signs and the last published set still does.
  signedRootKeys_ = topKeys_["root"].keys;
  rootDirty_ = false;
}

std::string TufRepo::publishTargets(const std::string& role) {
  auto& r = targetsRole(role);
  ++r.version;
  nlohmann::json targets = nlohmann::json::object();
  for (const auto& [name, t] : r.targets) {
    nlohmann::json entry = {
        {"length", t.content.size()},
        {"hashes", {{"sha256", digestHex("sha256", t.content)}, {"sha512", digestHex("sha512", t.content)}}},
    };
    // A null `custom` leaves the member out.
    if (!t.custom.is_null()) entry["custom"] = t.custom;
    targets[name] = entry;
    files_[servedTargetPath(name, t.content)] = t.content;
  }
  nlohmann::json signedPart = {
      {"_type", "targets"}, {"spec_version", kSpecVersion}, {"version", r.version}, {"expires", timeText(r.expires)},
      {"targets", targets},
  };
  if (!r.delegations.empty()) {
    nlohmann::json keys = nlohmann::json::object();
    nlohmann::json roles = nlohmann::json::array();
    for (const auto& d : r.delegations) {
      nlohmann::json ids = nlohmann::json::array();
      for (const auto& k : delegatedKeys_.at(d.name).keys) {
        keys[k.id()] = k.publicEntry();
        ids.push_back(k.id());
      }
      nlohmann::json entry = {
          {"name", d.name}, {"keyids", ids}, {"threshold", d.threshold}, {"terminating", d.terminating}};
      // A delegation gets exactly one of the two members; when both are filled in, the hash
      // prefixes win.
      if (d.pathHashPrefixes.empty())
        entry["paths"] = d.paths;
      else
        entry["path_hash_prefixes"] = d.pathHashPrefixes;
      roles.push_back(entry);
    }
    signedPart["delegations"] = {{"keys", keys}, {"roles", roles}};
  }
  // The top-level role signs with the keys the root lists, a delegated role with the keys its
  // parent lists.
  const auto& signers = role == "targets" ? topKeys_.at("targets").keys : delegatedKeys_.at(role).keys;
  std::string bytes = sign(signedPart, signers);
  const std::string name = versionedName(roleFileName(role), r.version);
  files_[name] = bytes;
  // Remembers the name, version included, so that a later publish() can find the file when the
  // role has not changed.
  current_[role] = name;
  r.dirty = false;
  return bytes;
}

void TufRepo::publish() {
  if (rootDirty_) publishRoot();
  nlohmann::json snapshotMeta = nlohmann::json::object();
  for (auto& [role, r] : targetsRoles_) {
    // An unchanged role keeps its version and file. Its bytes are read from files_, so content put
    // there by setFile() is what the new snapshot describes, and a removed file makes this throw.
    std::string bytes = r.dirty ? publishTargets(role) : file(current_.at(role));
    snapshotMeta[roleFileName(role)] = metaEntry(r.version, bytes);
  }
  ++snapshotVersion_;
  const nlohmann::json snapshot = {
      {"_type", "snapshot"},         {"spec_version", kSpecVersion},
      {"version", snapshotVersion_}, {"expires", timeText(topExpires_["snapshot"])},
      {"meta", snapshotMeta},
  };
  const std::string snapshotBytes = sign(snapshot, topKeys_.at("snapshot").keys);
  const std::string snapshotName = versionedName("snapshot.json", snapshotVersion_);
  files_[snapshotName] = snapshotBytes;
  current_["snapshot"] = snapshotName;

  ++timestampVersion_;
  const nlohmann::json timestamp = {
      {"_type", "timestamp"},
      {"spec_version", kSpecVersion},
      {"version", timestampVersion_},
      {"expires", timeText(topExpires_["timestamp"])},
      {"meta", {{"snapshot.json", metaEntry(snapshotVersion_, snapshotBytes)}}},
  };
  // This name never carries a version: a client has to fetch the file before it can know any
  // version number.
  files_["timestamp.json"] = sign(timestamp, topKeys_.at("timestamp").keys);
  current_["timestamp"] = "timestamp.json";
  current_["root"] = std::to_string(rootVersion_) + ".root.json";
}

// The reference is to the stored string, so a later setFile() or publish() can change it and
// removeFile() ends its life. Copy it to compare old and new bytes.
const std::string& TufRepo::file(const std::string& name) const {
  auto it = files_.find(name);
  require(it != files_.end(), "no file " + name);
  return it->second;
}

// Stores the bytes as they are, without signing them or updating the metadata that describes them.
void TufRepo::setFile(const std::string& name, std::string bytes) { files_[name] = std::move(bytes); }

void TufRepo::removeFile(const std::string& name) { require(files_.erase(name) == 1, "no file " + name); }

void TufRepo::writeTo(const std::filesystem::path& dir) const {
  for (const auto& [name, bytes] : files_) writeFile(dir / name, bytes);
}

const std::string& TufRepo::rootJson(int version) const {
  auto it = roots_.find(version);
  require(it != roots_.end(), "no root version " + std::to_string(version));
  return it->second;
}

std::int64_t TufRepo::version(const std::string& role) const {
  if (role == "root") return rootVersion_;
  if (role == "snapshot") return snapshotVersion_;
  if (role == "timestamp") return timestampVersion_;
  return targetsRole(role).version;
}

std::string TufRepo::metadataName(const std::string& role) const {
  auto it = current_.find(role);
  require(it != current_.end(), "no role " + role);
  return it->second;
}

// Uses the content held now, so after addTarget() the path may not be served until publish(). If
// several roles list the name, the first one met in targetsRoles_ decides.
std::string TufRepo::targetPath(const std::string& name) const {
  for (const auto& [_, r] : targetsRoles_) {
    if (auto it = r.targets.find(name); it != r.targets.end()) {
      return servedTargetPath(name, it->second.content);
    }
  }
  require(false, "no target " + name);
  // Never reached, since require() throws; it only gives the function a return value.
  return {};
}

std::string TufRepo::servedTargetPath(const std::string& name, const std::string& content) const {
  if (!options_.consistentSnapshot) return "targets/" + name;
  // The hash goes before the last path component only: "dir/app" becomes
  // "targets/dir/<sha256>.app".
  const auto slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return "targets/" + dir + digestHex("sha256", content) + "." + base;
}

const std::vector<TufKey>& TufRepo::keys(const std::string& role) const {
  // The lookup order cannot hide a delegated role, because delegate() refuses top-level names.
  if (auto it = topKeys_.find(role); it != topKeys_.end()) return it->second.keys;
  auto it = delegatedKeys_.find(role);
  require(it != delegatedKeys_.end(), "no role " + role);
  return it->second.keys;
}

// Parses the file as currently served, so changes made through setFile() show up here.
nlohmann::json TufRepo::signedPart(const std::string& name) const {
  return nlohmann::json::parse(file(name)).at("signed");
}

nlohmann::json TufRepo::sigstoreCustom(const std::string& usage, const std::string& status) {
  return {{"sigstore", {{"usage", usage}, {"status", status}}}};
}

std::string TufRepo::timeText(std::chrono::sys_seconds t) { return trust::tuf::formatTime(t); }

Result<std::optional<std::string>> MemoryRemote::fetchMetadata(const std::string& name, size_t maxLength) {
  requests.push_back({name, maxLength});
  auto it = files_.find(name);
  // A missing file is a success without a value, which a client can tell apart from the failure
  // for an oversized one. The request is recorded in both cases.
  if (it == files_.end()) return std::optional<std::string>();
  if (it->second.size() > maxLength) return fail(errorf("%s is longer than %d bytes", name, maxLength));
  return std::optional<std::string>(it->second);
}

Result<std::string> MemoryRemote::fetchTarget(const std::string& path, size_t maxLength) {
  // `path` comes without the "targets/" prefix. Unlike metadata, a missing target is a failure.
  const std::string name = "targets/" + path;
  requests.push_back({name, maxLength});
  auto it = files_.find(name);
  if (it == files_.end()) return fail(errorf("%s not found", name));
  // A file of exactly maxLength bytes is still accepted.
  if (it->second.size() > maxLength) return fail(errorf("%s is longer than %d bytes", name, maxLength));
  return it->second;
}

std::optional<std::string> MemoryStore::get(const std::string& name) {
  auto it = files.find(name);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

Status MemoryStore::put(const std::map<std::string, std::string>& batch) {
  // Counts batches, not files: storing three files in one call adds 1.
  ++puts;
  for (const auto& [name, bytes] : batch) {
    // Empty content means deletion, so an empty file cannot be stored through put().
    if (bytes.empty())
      files.erase(name);
    else
      files[name] = bytes;
  }
  return {};
}

}  // namespace quillet::testing
