// The TUF client workflow (The Update Framework 1.0, section 5): verified
// root rotation, timestamp, snapshot, targets and delegated targets, and the
// lookup of a target's verified length, hashes and custom metadata.
//
// The updater knows nothing about where metadata is kept or fetched from:
// it works through the two interfaces below, which the trust-root client
// (trust/trust_root_client.h) supplies.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::trust {

// Where metadata and targets come from.
class Remote {
 public:
  virtual ~Remote() = default;
  // Fetches "<name>" (e.g. "2.root.json", "timestamp.json",
  // "165.snapshot.json") from the repository's metadata location. A missing
  // file (HTTP 404/403) is std::nullopt, not an error. A body longer than
  // `maxLength` fails.
  virtual Result<std::optional<std::string>> fetchMetadata(const std::string& name,
                                                           size_t maxLength) = 0;
  // Fetches a target by its path under "targets/" (e.g. "<sha256>.ctfe.pub"
  // with consistent snapshots). A body longer than `maxLength` fails.
  virtual Result<std::string> fetchTarget(const std::string& path, size_t maxLength) = 0;
};

// The trusted local copy of metadata, one value per file name
// ("root.json", "timestamp.json", "snapshot.json", "targets.json",
// "<delegated role>.json"), each the raw JSON as received.
class MetadataStore {
 public:
  virtual ~MetadataStore() = default;
  virtual std::optional<std::string> get(const std::string& name) = 0;
  // Stores all of `files` at once (atomically where the store can).
  virtual Status put(const std::map<std::string, std::string>& files) = 0;
};

struct TargetInfo {
  std::string name;  // the target path as listed
  std::uint64_t length = 0;
  std::map<std::string, Bytes> hashes;  // algorithm ("sha256", "sha512") to digest
  nlohmann::json custom;                // null when absent
};

class Updater {
 public:
  using Clock = std::chrono::system_clock;

  // `trustedRoot` is the raw JSON of the root to start from (the local
  // copy's, else the shipped one). Fails when it is not valid, self-signed
  // root metadata.
  static Result<Updater> create(std::string trustedRoot, Remote& remote, MetadataStore& store,
                                Clock::time_point now);

  // True when the store holds timestamp metadata that is still valid at `now`
  // (then `refresh` has nothing to do).
  bool hasFreshTimestamp() const;

  // Runs the update workflow against the remote, storing each newly
  // trusted file. On success every top-level role is loaded and verified.
  Status refresh();

  // Loads the top-level roles from the store only (no network), verifying
  // each as refresh would. Fails when any is missing, invalid or expired.
  Status loadFromStore();

  // Every target listed by the top-level targets role and the delegated
  // roles reachable from it (pre-order, at most 32 delegations), first
  // listing of a name wins.
  Result<std::vector<TargetInfo>> targets();
  // One target, searched through delegations (pre-order, terminating
  // delegations, path patterns).
  Result<TargetInfo> targetInfo(const std::string& name);

  // Path under "targets/" to download a target from (with consistent
  // snapshots "<hex sha256>.<name>").
  std::string targetDownloadPath(const TargetInfo& target) const;

  Updater(Updater&&) noexcept;
  Updater& operator=(Updater&&) noexcept;
  ~Updater();

 private:
  struct Impl;
  explicit Updater(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Checks `data` against a target's listed length and every listed hash
// (at least one hash must be a supported algorithm).
Status verifyTargetData(const TargetInfo& target, ByteView data);

}  // namespace quillet::trust
