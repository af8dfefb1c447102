// A TUF repository made by the tests: fresh keys, metadata signed over its
// canonical JSON form, targets with custom metadata, delegations, root
// rotation and consistent snapshots, served from an in-memory file map
// (or written to a directory for a web server to serve).
//
// Typical use:
//
//   TufRepo repo({.now = fixedNow});
//   repo.addTarget("rekor.pub", pem, TufRepo::sigstoreCustom("Rekor", "Active"));
//   repo.publish();
//   client starts from repo.rootJson(1) and fetches repo.files().
//
// Version 1 of every role exists as soon as the repository is constructed.
// Each publish() signs the next version of whatever changed since the last
// one and always a new snapshot and timestamp; edits between publishes are
// invisible to clients until then. Every failure inside the builder (an
// OpenSSL error, an unknown role or file) throws std::logic_error: it is a
// broken test, not a finding.
#pragma once

#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/provenance/trust/tuf_updater.h"

namespace quillet::testing {

using TufClock = std::chrono::system_clock;

// How a key is written in metadata.
enum class TufKeyKind {
  kEd25519,             // keytype "ed25519", hex public key
  kEcdsaHexPoint,       // keytype "ecdsa-sha2-nistp256", hex uncompressed point
  kEcdsaPem,            // keytype "ecdsa-sha2-nistp256", PEM public key
  kEcdsaPemCompressed,  // as kEcdsaPem, the point written compressed
  kEcdsaShortName,      // keytype "ecdsa", PEM public key
  kRsaPss,              // keytype "rsa", scheme "rsassa-pss-sha256", PEM public key
};

// A private signing key and the public key entry metadata lists for it.
// Copies share the same key.
class TufKey {
 public:
  static TufKey generate(TufKeyKind kind);
  // The same private key, listed in another way (and so under another key
  // ID): the EC kinds can be relisted as one another.
  TufKey listedAs(TufKeyKind kind) const;
  // The same listing with one more member in the public entry (another key
  // ID, the same "keyval" text).
  TufKey withEntryMember(const std::string& name, nlohmann::json value) const;

  // Key ID: lower-case hex SHA-256 of the canonical public key entry.
  const std::string& id() const { return id_; }
  // {"keytype": .., "scheme": .., "keyval": {"public": ..}}
  const nlohmann::json& publicEntry() const { return entry_; }
  // The signature over `message`, hex-encoded as metadata carries it.
  std::string sign(std::string_view message) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
  TufKeyKind kind_ = TufKeyKind::kEd25519;
  nlohmann::json entry_;
  std::string id_;
};

// A delegation from a targets role to a new role with fresh keys.
struct TufDelegation {
  std::string name{};
  std::vector<std::string> paths{};             // shell-style patterns
  std::vector<std::string> pathHashPrefixes{};  // used instead of paths when not empty
  bool terminating = false;
  int keyCount = 1;
  int threshold = 1;
};

struct TufRepoOptions {
  // Expiries are set relative to this instant (root +365 days, targets roles
  // +30, snapshot +7, timestamp +1).
  TufClock::time_point now = TufClock::now();
  bool consistentSnapshot = false;
  TufKeyKind keyKind = TufKeyKind::kEd25519;  // kind of every generated key
  // Length and hashes in the timestamp's and snapshot's meta entries (when
  // false, versions only, as some real repositories publish).
  bool metaHashes = true;
  // Keys and threshold of the root role (the other top-level roles get one
  // key, threshold 1, unless rotated).
  int rootKeyCount = 1;
  int rootThreshold = 1;
};

class TufRepo {
 public:
  explicit TufRepo(TufRepoOptions options = {});

  // ---- edits, taking effect at the next publish() ----

  // Adds or replaces a target of `role` ("targets" or a delegated role).
  // Listed with its length, "sha256" and "sha512"; `custom` (when not null)
  // becomes the target's "custom" member.
  void addTarget(const std::string& name, std::string content, nlohmann::json custom = nullptr,
                 const std::string& role = "targets");
  void removeTarget(const std::string& name, const std::string& role = "targets");
  // Adds a delegation from `parent` (appended after its existing ones).
  void delegate(const std::string& parent, const TufDelegation& delegation);
  // Expiry of the next version of `role` ("root", "timestamp", "snapshot",
  // "targets" or a delegated role). For "root" this makes a new root version.
  // Any date metadata can carry (years 0000 to 9999) can be set.
  void setExpires(const std::string& role, std::chrono::sys_seconds expires);
  void setExpires(const std::string& role, TufClock::time_point expires) {
    setExpires(role, std::chrono::floor<std::chrono::seconds>(expires));
  }
  // Replaces the keys of a top-level role with `count` new ones; the next
  // root version lists them. A new root is signed by the old root keys and
  // by the new ones.
  void rotateKeys(const std::string& role, int count = 1, int threshold = 1);
  // Makes the next publish() sign a new root version with no other change.
  void touchRoot();

  // Signs the next versions (see the header comment) and adds them to files().
  void publish();

  // ---- what a mirror serves ----

  // Metadata by file name ("1.root.json", "root.json", "timestamp.json",
  // "snapshot.json" / "4.snapshot.json", "targets.json" / "3.targets.json",
  // "<role>.json" / "2.<role>.json") and targets as "targets/<name>" (with
  // consistent snapshots "targets/<dir>/<sha256>.<basename>"). With
  // consistent snapshots every published version stays; otherwise a new
  // version replaces the file.
  const std::map<std::string, std::string>& files() const { return files_; }
  const std::string& file(const std::string& name) const;
  // Replaces (or adds) a served file: for tampering.
  void setFile(const std::string& name, std::string bytes);
  void removeFile(const std::string& name);
  // Writes every file under `dir` (creating directories as needed).
  void writeTo(const std::filesystem::path& dir) const;

  // The served root of `version` (the trusted root a client starts from is
  // usually rootJson(1)).
  const std::string& rootJson(int version) const;
  // Current (last published) version of a role.
  std::int64_t version(const std::string& role) const;
  // File name under which the current version of a role is served.
  std::string metadataName(const std::string& role) const;
  // Served path of a target ("targets/..."), as files() lists it.
  std::string targetPath(const std::string& name) const;

  // ---- low level, for crafting bad metadata ----

  // The current signing keys of a role.
  const std::vector<TufKey>& keys(const std::string& role) const;
  // The "signed" member of a served metadata file.
  nlohmann::json signedPart(const std::string& name) const;
  // A metadata file: `signedPart` with one signature per key, in order
  // (the same key twice gives two signatures with the same key ID).
  static std::string sign(const nlohmann::json& signedPart, const std::vector<TufKey>& keys);

  // {"sigstore": {"usage": usage, "status": status}}
  static nlohmann::json sigstoreCustom(const std::string& usage, const std::string& status);
  // "YYYY-MM-DDTHH:MM:SSZ"
  static std::string timeText(std::chrono::sys_seconds t);
  // The name a role's metadata file is based on ("<encoded role>.json").
  static std::string roleFileName(const std::string& role);

 private:
  struct TargetFile {
    std::string content;
    nlohmann::json custom;
  };
  struct TargetsRole {
    std::int64_t version = 0;
    std::chrono::sys_seconds expires;
    std::map<std::string, TargetFile> targets;
    std::vector<TufDelegation> delegations;
    bool dirty = true;
  };
  struct RoleKeys {
    std::vector<TufKey> keys;
    int threshold = 1;
  };

  TargetsRole& targetsRole(const std::string& role);
  const TargetsRole& targetsRole(const std::string& role) const;
  std::vector<TufKey> newKeys(int count) const;
  void publishRoot();
  std::string publishTargets(const std::string& role);
  nlohmann::json metaEntry(std::int64_t version, const std::string& bytes) const;
  std::string servedTargetPath(const std::string& name, const std::string& content) const;
  std::string versionedName(const std::string& base, std::int64_t version) const;

  TufRepoOptions options_;
  std::map<std::string, RoleKeys> topKeys_;  // root, timestamp, snapshot, targets
  std::map<std::string, RoleKeys> delegatedKeys_;
  std::vector<TufKey> signedRootKeys_;  // root keys of the last published root
  std::map<std::string, std::chrono::sys_seconds> topExpires_;
  std::int64_t rootVersion_ = 0;
  bool rootDirty_ = true;
  std::int64_t snapshotVersion_ = 0;
  std::int64_t timestampVersion_ = 0;
  std::map<std::string, TargetsRole> targetsRoles_;  // "targets" and delegated roles
  std::map<std::int64_t, std::string> roots_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> current_;  // role to served file name
};

// A Remote serving a file map in memory: metadata by name, targets under
// "targets/". The map is read at each request, so later edits of it (e.g. a
// TufRepo's publish() or setFile()) are served. A body longer than the
// request's maxLength fails, as a real mirror client must. Every request is
// recorded.
class MemoryRemote : public trust::Remote {
 public:
  explicit MemoryRemote(const std::map<std::string, std::string>& files) : files_(files) {}

  struct Request {
    std::string name;  // metadata name, or "targets/<path>"
    size_t maxLength;
  };
  std::vector<Request> requests;

  Result<std::optional<std::string>> fetchMetadata(const std::string& name, size_t maxLength) override;
  Result<std::string> fetchTarget(const std::string& path, size_t maxLength) override;

 private:
  const std::map<std::string, std::string>& files_;
};

// A MetadataStore in memory that counts its writes.
class MemoryStore : public trust::MetadataStore {
 public:
  std::map<std::string, std::string> files;
  int puts = 0;

  std::optional<std::string> get(const std::string& name) override;
  Status put(const std::map<std::string, std::string>& batch) override;
};

}  // namespace quillet::testing
