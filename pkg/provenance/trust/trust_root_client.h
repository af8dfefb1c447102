// The trust-root client: a TUF client over the local copy of the trust-root
// repository.
//
// The local copy lives in one directory (TUF_ROOT, by default
// "$HOME/.sigstore/root"): metadata in the LevelDB database "tuf.db", targets
// as files under "targets/", and optionally "remote.json" whose "mirror"
// names the repository to update from (see trust/tuf_remote.h; the
// public-good instance's otherwise). With SIGSTORE_NO_CACHE set to a true
// value the copy is kept in memory only.
//
// Opening the client brings the metadata up to date: the mirror is contacted
// only when the local timestamp metadata is absent or expired. A target is
// read from the local copy when it matches the trusted metadata's length and
// hashes, and downloaded (and kept) otherwise; every target handed out has
// been checked against the trusted metadata.
//
// The local copy is never a reason to fail. When its database cannot be
// opened for writing (a read-only mount, a database that stays busy) but
// can still be read, the client says so in one line
// "**Warning** The local TUF copy is read-only (REASON), using it without saving"
// on standard error and uses the copy's root, metadata and cached targets,
// keeping every update and download in memory. When there is no copy to read
// either (no home directory, one that cannot be created), the line is
// "**Warning** Cannot use the local TUF copy (REASON), keeping it in memory"
// and the client starts from the initial root in memory.
// Nothing is written through a symbolic link: "targets/" and every folder
// below it must be real directories, else the second warning names the one in
// the way and the targets are kept in memory; a target file is read without
// following a link and replaced by rename.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/net/context.h"
#include "pkg/provenance/trust/tuf_store.h"
#include "pkg/provenance/trust/tuf_updater.h"

namespace quillet::trust {

struct TrustRootOptions {
  // The local copy's directory; std::nullopt when there is none to use (the
  // reason is in `noLocalCopyReason`).
  std::optional<std::filesystem::path> localDir;
  std::string noLocalCopyReason;
  // Keep everything in memory, even with a `localDir` ("remote.json" there
  // is still read).
  bool inMemory = false;
  // A mirror to use instead of the one "remote.json" names (or the default).
  std::optional<std::string> mirror;
  // The root metadata to start from while the local copy holds none; the
  // shipped root when empty.
  std::string initialRoot;
  Updater::Clock::time_point now = Updater::Clock::now();
  // How long a busy local database is waited for before it is read as a
  // read-only copy.
  std::chrono::milliseconds busyWait = LevelDbMetadataStore::kBusyWait;

  // TUF_ROOT (default "$HOME/.sigstore/root"; no home: no local copy) and
  // SIGSTORE_NO_CACHE ("1", "t", "T", "TRUE", "true", "True" are true).
  static TrustRootOptions fromEnvironment();
};

class TrustRootClient {
 public:
  // Opens the local copy and updates it when needed (see the header comment).
  // `ctx` bounds every request made through the client, later target
  // downloads included. Errors: an unusable "remote.json", and every failure
  // of the TUF update (invalid, expired or rolled-back metadata, an
  // unreachable mirror when an update is due).
  static Result<TrustRootClient> open(const net::Context& ctx, TrustRootOptions options);

  // The targets of the top-level targets role (see
  // Updater::topLevelTargets): the trust material is listed there, and a
  // broken delegation must not hide it.
  Result<std::vector<TargetInfo>> topLevelTargets();
  // One target by name, searched through delegations.
  Result<TargetInfo> targetInfo(const std::string& name);
  // The target's bytes, checked against `target`'s length and hashes. Fails
  // for a name that is not a safe relative path (checkTargetName), and when
  // neither the local copy nor the mirror has matching bytes.
  Result<std::string> readTarget(const TargetInfo& target);

  TrustRootClient(TrustRootClient&&) noexcept;
  TrustRootClient& operator=(TrustRootClient&&) noexcept;
  ~TrustRootClient();

 private:
  struct Impl;
  explicit TrustRootClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Target names come from the network and become file names under
// "targets/": a name must be a relative path of non-empty segments other
// than "." and "..", with no backslash, control character or NUL, at most
// 1024 bytes. Error: "unsafe target name \"NAME\"" (bytes outside printable
// ASCII written as \xNN).
Status checkTargetName(std::string_view name);

}  // namespace quillet::trust
