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
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/trust/tuf_metadata.h"

namespace quillet::trust {

// Where metadata and targets come from.
class Remote {
 public:
  virtual ~Remote() = default;
  // Fetches "<name>" (e.g. "2.root.json", "timestamp.json",
  // "165.snapshot.json", "3.a%2Fb.json") from the repository's metadata
  // location. Names are plain file names: delegated role names arrive
  // percent-encoded, with no "/". A missing file (HTTP 404/403) is
  // std::nullopt, not an error. A body longer than `maxLength` fails.
  virtual Result<std::optional<std::string>> fetchMetadata(const std::string& name, size_t maxLength) = 0;
  // Fetches a target by its path under "targets/" (e.g. "<sha256>.ctfe.pub"
  // with consistent snapshots). A body longer than `maxLength` fails.
  virtual Result<std::string> fetchTarget(const std::string& path, size_t maxLength) = 0;
};

// The trusted local copy of metadata, one value per file name
// ("root.json", "timestamp.json", "snapshot.json", "targets.json",
// "<percent-encoded delegated role>.json"), each the raw JSON as received,
// and the updater's signature verdicts (trust/tuf_verdicts.h) under a name
// of their own. The updater verifies whatever `get` returns before trusting
// it; a signature check it has passed before on the same bytes and keys is
// taken from the verdicts instead of being made again.
class MetadataStore {
 public:
  virtual ~MetadataStore() = default;
  virtual std::optional<std::string> get(const std::string& name) = 0;
  // Stores all of `files` at once (atomically where the store can). An empty
  // value withdraws that file: the store may delete it or keep the empty
  // value (which the updater treats as absent).
  virtual Status put(const std::map<std::string, std::string>& files) = 0;
  // As put, for what is only a saving for later runs: a store that cannot
  // take the files at once (one busy elsewhere, say) keeps them for this run
  // alone, without waiting and without a word. False then.
  virtual bool putIfFree(const std::map<std::string, std::string>& files) { return bool(put(files)); }
};

class Updater {
 public:
  using Clock = std::chrono::system_clock;

  // Caps on metadata downloads whose length no trusted file gives.
  static constexpr size_t kMaxRootLength = 512000;
  static constexpr size_t kMaxTimestampLength = 16384;
  static constexpr size_t kMaxSnapshotLength = 2000000;
  static constexpr size_t kMaxTargetsLength = 5000000;
  // At most this many new root versions are fetched in one refresh.
  static constexpr int kMaxRootRotations = 1000;
  // At most this many targets roles (the top-level one included) are
  // visited in one search.
  static constexpr int kMaxDelegations = 32;

  // `trustedRoot` is the raw JSON of the root to start from (the local
  // copy's, else the shipped one). Fails when it is not valid, self-signed
  // root metadata; an expired root is accepted here (a refresh may replace
  // it). `remote` and `store` must outlive the updater; `now` is its clock
  // for every expiry check.
  static Result<Updater> create(std::string trustedRoot, Remote& remote, MetadataStore& store, Clock::time_point now);

  // True when the root is unexpired and the store holds timestamp metadata
  // signed by the root's timestamp keys that is still valid at `now` (then
  // `loadFromStore` is enough).
  bool hasFreshTimestamp() const;

  // Runs the update workflow against the remote: root rotation (each new
  // version N+1 signed by a threshold of the old and of its own root keys),
  // then timestamp, snapshot and top-level targets with their signature,
  // version, rollback, length/hash and expiry checks, storing each newly
  // trusted file. A snapshot or targets file already in the store that
  // satisfies the new metadata is used without a download. When the new root
  // rotates the timestamp or snapshot keys, the stored timestamp and
  // snapshot are withdrawn (fast-forward recovery).
  Status refresh();

  // Loads the top-level roles from the store only (no network), verifying
  // each as refresh would. Fails when any is missing, invalid or expired.
  //
  // Both store the signature verdicts they added (trust/tuf_verdicts.h) at
  // their end, so that a later run over the same files checks their
  // expiry, versions and hashes but not their signatures again; so do
  // targets, topLevelTargets and targetInfo, which may read delegated roles.
  Status loadFromStore();

  // Every target listed by the top-level targets role and the delegated
  // roles reachable from it (pre-order, at most 32 roles visited), each as
  // targetInfo resolves its name (so a name listed only by a role that is
  // not trusted for it is left out), in name order. Delegated roles are
  // read from the store, else downloaded. Needs refresh or loadFromStore
  // first. Used by the tests and the fuzz target, which walk the whole
  // delegation tree; the verifier reads topLevelTargets and targetInfo.
  Result<std::vector<TargetInfo>> targets();
  // The targets listed by the top-level targets role only, in name order.
  // Delegated roles are not read, so a broken or expired delegation does
  // not hide the top-level targets. Needs refresh or loadFromStore first.
  Result<std::vector<TargetInfo>> topLevelTargets();
  // One target, searched through delegations: pre-order depth first, a
  // role is entered only when its paths or hash prefixes match the name, a
  // matching terminating delegation ends the search after its subtree, at
  // most 32 roles visited. Fails with tuf::errorTargetNotFound when no
  // trusted role lists it.
  Result<TargetInfo> targetInfo(const std::string& name);

  // Path under "targets/" to download a target from: its name, or with
  // consistent snapshots "<dir>/<hex sha256>.<basename>" (the digest of the
  // "sha256" hash, else of the first one listed).
  std::string targetDownloadPath(const TargetInfo& target) const;

  Updater(Updater&&) noexcept;
  Updater& operator=(Updater&&) noexcept;
  ~Updater();

 private:
  struct Impl;
  explicit Updater(std::unique_ptr<Impl> impl);
  // The operations above without storing the signature verdicts they add,
  // which each public one does once at its end.
  Status refreshOnce();
  Status loadFromStoreOnce();
  Result<TargetInfo> findTarget(const std::string& name);
  Result<std::vector<TargetInfo>> listTargets(bool includeDelegations);
  Result<std::vector<TargetInfo>> listTargetsOnce(bool includeDelegations);
  std::unique_ptr<Impl> impl_;
};

// Checks `data` against a target's listed length and every listed hash of a
// supported algorithm ("sha256", "sha384", "sha512"; at least one must be).
Status verifyTargetData(const TargetInfo& target, ByteView data);

}  // namespace quillet::trust
