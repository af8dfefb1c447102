/*
 * Verifies TUF metadata as a chain: the root's keys sign the timestamp, the timestamp pins one
 * snapshot version, the snapshot pins the version of each targets file, and a targets file can
 * delegate to further roles. `create` checks a starting root and reads the stored rollback
 * references; after that `refresh` or `loadFromStore` has to succeed before a target can be looked
 * up. Impl holds the state the steps share, and each step relies on what the one before left
 * there, so their order is fixed. Signature checks go through one set of verdicts, which the
 * public operations save at their end, even after a failure.
 */
#include "pkg/provenance/trust/tuf_updater.h"

#include <set>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/trust/tuf_metadata.h"
#include "pkg/provenance/trust/tuf_verdicts.h"

namespace quillet::trust {

using tuf::Envelope;
using tuf::MetaFile;
using tuf::RoleKeys;

namespace {

// A set, so that two roles compare equal when they list the same key ids in another order or with
// repeats. updateRoot uses this to tell whether a role's keys were rotated.
std::set<std::string> keyIdSet(const RoleKeys& role) { return {role.keyIds.begin(), role.keyIds.end()}; }

// Where a targets role is looked for and who may sign it.
struct TargetsRoleRef {
  // The two pointers below own nothing: they point into `root` or into the delegating role's
  // metadata, which must stay in place while the reference is in use.
  std::string name;         // "targets" or a delegated role's name
  const tuf::KeyMap* keys;  // the keys the delegating metadata lists
  const RoleKeys* roleKeys;
};

}  // namespace

// Held through a pointer by Updater, so moving an Updater leaves this state, and pointers into it,
// where they are.
struct Updater::Impl {
  Remote& remote;
  MetadataStore& store;
  tuf::TimePoint now;  // the clock floored to whole seconds, as metadata times are
  // Replaced by updateRoot alone, one verified version at a time. The keys in it decide who may
  // sign the timestamp, the snapshot and the top-level targets.
  tuf::Root root;
  // Latest trusted versions. Before a refresh completes, `timestamp` and
  // `snapshot` may be stored copies kept only as the reference that newer
  // files must not roll back from.
  std::optional<tuf::Timestamp> timestamp;
  std::optional<tuf::Snapshot> snapshot;
  // Empty until loadTopLevelTargets succeeds. roleMetadata dereferences it unchecked, which is why
  // the lookups test `loaded` first.
  std::optional<tuf::Targets> targets;
  // Keyed by role name. Adding to a std::map does not move its other entries, so pointers to roles
  // already loaded stay valid while a walk loads more.
  std::map<std::string, tuf::Targets> delegated;
  bool loaded = false;  // timestamp, snapshot and targets verified as current
  // Every signature threshold is checked through these: a check already
  // passed on the same bytes and keys, in this run or an earlier one, is not
  // made again (trust/tuf_verdicts.h).
  SignatureVerdicts verdicts;

  Impl(Remote& r, MetadataStore& s, Clock::time_point n, tuf::Root rt, SignatureVerdicts v)
      : remote(r),
        store(s),
        now(std::chrono::floor<std::chrono::seconds>(n)),
        root(std::move(rt)),
        verdicts(std::move(v)) {}

  // Metadata is expired from the very second it names. With `now` floored from 12:00:00.7 to
  // 12:00:00, a file that expires at 12:00:00 is refused and one that expires at 12:00:01 is
  // accepted.
  bool expired(const Envelope& e) const { return now >= e.expires; }

  Status checkUnexpired(const Envelope& e, std::string_view name) const {
    if (!expired(e)) return {};
    return fail(errorf("%s expired at %s: %w", name, tuf::formatTime(e.expires), tuf::errorExpired));
  }

  // An empty value reads as absent, since updateRoot withdraws files by storing "" under their
  // names.
  std::optional<std::string> stored(const std::string& name) {
    auto value = store.get(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  }

  // Stores newly trusted files, with the verdicts that vouch for them in the
  // same batch.
  Status keep(std::map<std::string, std::string> files) {
    // Asked before the write because the verdicts must join `files` ahead of it, and reused
    // afterwards to know whether they went along.
    const bool withVerdicts = verdicts.changed();
    if (withVerdicts) files.insert_or_assign(SignatureVerdicts::kStoreName, verdicts.text());
    if (auto st = store.put(files); !st) return fail(errorf("storing TUF metadata: %w", st.error()));
    // Reached only after a successful put, so that verdicts from a failed write stay marked as
    // changed and are offered again on the next save.
    if (withVerdicts) verdicts.markSaved();
    return {};
  }

  // Stores the verdicts when checks were made since they were read: a saving
  // for the next run, never a reason to wait for a busy store, to warn or to
  // fail this run.
  void saveVerdicts() {
    if (!verdicts.changed()) return;
    if (store.putIfFree({{SignatureVerdicts::kStoreName, verdicts.text()}})) verdicts.markSaved();
  }

  // Has three outcomes: an error when the fetch failed, an empty optional when the repository has
  // no such file, else the body. Callers test both levels, as a missing file ends root rotation
  // normally but is an error for the other roles.
  Result<std::optional<std::string>> fetch(const std::string& name, size_t maxLength) {
    auto body = remote.fetchMetadata(name, maxLength);
    if (!body) return fail(errorf("fetching %s: %w", name, body.error()));
    return body;
  }

  // Stored timestamp and snapshot that the current root's keys sign: the
  // references for rollback checks.
  void loadStoredReferences() {
    // Expiry is not checked here: an expired copy is still good evidence of the versions already
    // seen. A copy that does not parse or is not properly signed is silently left out, so it
    // counts as having no reference.
    timestamp.reset();
    snapshot.reset();
    if (auto raw = stored("timestamp.json")) {
      auto ts = tuf::parseTimestamp(std::move(*raw));
      if (ts && verdicts.verifyThreshold(ts->envelope, root.keys, root.roles.timestamp)) {
        timestamp = std::move(*ts);
      }
    }
    if (auto raw = stored("snapshot.json")) {
      auto snap = tuf::parseSnapshot(std::move(*raw));
      if (snap && verdicts.verifyThreshold(snap->envelope, root.keys, root.roles.snapshot)) {
        snapshot = std::move(*snap);
      }
    }
  }

  // Steps from the trusted root to the newest one the repository offers, one version at a time,
  // then drops rollback references that the new root no longer supports. Must run before the other
  // updates, which verify against the root's keys.
  Status updateRoot() {
    // The root started from becomes part of the local copy too.
    if (store.get("root.json") != root.envelope.raw) {
      if (auto st = keep({{"root.json", root.envelope.raw}}); !st) return st;
    }
    // Taken before the loop because `root` is overwritten in it; compared with the final root's
    // keys afterwards.
    const auto startTimestampKeys = keyIdSet(root.roles.timestamp);
    const auto startSnapshotKeys = keyIdSet(root.roles.snapshot);
    bool rotated = false;
    for (int i = 0; i < kMaxRootRotations; ++i) {
      const std::uint64_t next = root.envelope.version + 1;
      const std::string name = std::to_string(next) + ".root.json";
      auto body = fetch(name, kMaxRootLength);
      if (!body) return fail(body.error());
      // No file for the next version means the current root is the newest. A failed fetch is
      // different and ends the refresh with an error.
      if (!*body) break;
      auto parsed = tuf::parseRoot(std::move(**body));
      if (!parsed) return fail(errorf("%s: %w", name, parsed.error()));
      // Both checks are needed: the old keys authorise the change, and the new keys show that the
      // new root can be used to sign its own successor. Going from version 4, "5.root.json" needs
      // a threshold of version 4's root keys here and of its own root keys next.
      if (auto st = verdicts.verifyThreshold(parsed->envelope, root.keys, root.roles.root); !st) {
        return fail(errorf("%s is not signed by the trusted root keys: %w", name, st.error()));
      }
      if (auto st = verdicts.verifyThreshold(parsed->envelope, parsed->keys, parsed->roles.root); !st) {
        return fail(errorf("%s is not signed by its own root keys: %w", name, st.error()));
      }
      // The version inside the file must match the one in its name, so no version is skipped or
      // replayed: after version 4 only 5 is accepted.
      if (parsed->envelope.version != next) {
        return fail(errorf("%s has version %d: %w", name, parsed->envelope.version, tuf::errorVersionMismatch));
      }
      // Stored at every step, so a refresh that breaks off later leaves the last accepted root in
      // the store. It has to come before the move below, which empties `parsed`.
      if (auto st = keep({{"root.json", parsed->envelope.raw}}); !st) return st;
      root = std::move(*parsed);
      rotated = true;
    }
    // Only the last root reached has to be unexpired. Intermediate ones may have expired long ago,
    // and refusing them would strand a client that has been offline for a while.
    if (auto st = checkUnexpired(root.envelope, "root.json"); !st) return st;
    if (!rotated) return {};

    // Fast-forward recovery: files signed by keys the repository has
    // replaced are no reference for rollback checks.
    if (keyIdSet(root.roles.timestamp) != startTimestampKeys || keyIdSet(root.roles.snapshot) != startSnapshotKeys) {
      // Without this, a very high version number signed with a replaced key would make every later
      // genuine file look like a rollback. Both files are withdrawn even when only one role's keys
      // changed, in memory and in the store, so that the next run does not read them back.
      timestamp.reset();
      snapshot.reset();
      return keep({{"timestamp.json", ""}, {"snapshot.json", ""}});
    }
    // The same key ids can still come with a higher threshold, so the references are checked again
    // under the new root. One that fails is dropped from memory only; loadStoredReferences would
    // reject the stored copy as well.
    if (timestamp && !verdicts.verifyThreshold(timestamp->envelope, root.keys, root.roles.timestamp)) {
      timestamp.reset();
    }
    if (snapshot && !verdicts.verifyThreshold(snapshot->envelope, root.keys, root.roles.snapshot)) {
      snapshot.reset();
    }
    return {};
  }

  // Always downloads, as this file is what tells whether anything else has changed. The stored
  // copy serves only as the rollback reference.
  Status updateTimestamp() {
    auto body = fetch("timestamp.json", kMaxTimestampLength);
    if (!body) return fail(body.error());
    if (!*body) return fail(errorf("timestamp.json: %w", tuf::errorMissing));
    auto ts = tuf::parseTimestamp(std::move(**body));
    if (!ts) return fail(errorf("timestamp.json: %w", ts.error()));
    if (auto st = verdicts.verifyThreshold(ts->envelope, root.keys, root.roles.timestamp); !st) {
      return fail(errorf("timestamp.json: %w", st.error()));
    }
    // Neither the timestamp's own version nor the snapshot version it names may go down. If the
    // trusted copy is version 12 naming snapshot 40, then version 11 is refused, and so is version
    // 13 naming snapshot 39.
    if (timestamp) {
      if (ts->envelope.version < timestamp->envelope.version) {
        return fail(errorf("timestamp.json version %d is older than the trusted %d: %w", ts->envelope.version,
                           timestamp->envelope.version, tuf::errorRollback));
      }
      if (ts->snapshot.version < timestamp->snapshot.version) {
        return fail(errorf("timestamp.json names snapshot version %d, older than the trusted %d: %w",
                           ts->snapshot.version, timestamp->snapshot.version, tuf::errorRollback));
      }
      if (ts->envelope.version == timestamp->envelope.version) {
        // Nothing new: the trusted copy stays.
        return checkUnexpired(timestamp->envelope, "timestamp.json");
      }
    }
    // Checked before storing, so an expired download never replaces the stored timestamp.
    if (auto st = checkUnexpired(ts->envelope, "timestamp.json"); !st) return st;
    if (auto st = keep({{"timestamp.json", ts->envelope.raw}}); !st) return st;
    timestamp = std::move(*ts);
    return {};
  }

  // A snapshot file parsed and signed by a threshold of the root's snapshot
  // keys. The rollback reference already is (loadStoredReferences and
  // updateRoot keep it so), so the same bytes are taken from it unchecked.
  Result<tuf::Snapshot> signedSnapshot(std::string raw, const std::string& name) {
    if (snapshot && snapshot->envelope.raw == raw) return *snapshot;
    auto snap = tuf::parseSnapshot(std::move(raw));
    if (!snap) return fail(errorf("%s: %w", name, snap.error()));
    if (auto st = verdicts.verifyThreshold(snap->envelope, root.keys, root.roles.snapshot); !st) {
      return fail(errorf("%s: %w", name, st.error()));
    }
    return snap;
  }

  // Checks a snapshot file against the timestamp's meta and the rollback
  // reference.
  Result<tuf::Snapshot> acceptSnapshot(std::string raw, const std::string& name) {
    // Needs a trusted `timestamp`; both callers of updateSnapshot make sure of one first.
    const MetaFile& meta = timestamp->snapshot;
    // Done on the raw bytes before parsing, so content that differs from what the signed timestamp
    // describes does not reach the parser.
    if (auto st = tuf::checkLengthAndHashes(meta.length, meta.hashes, asBytes(raw)); !st) {
      return fail(errorf("%s: %w", name, st.error()));
    }
    auto snap = signedSnapshot(std::move(raw), name);
    if (!snap) return fail(snap.error());
    if (snap->envelope.version != meta.version) {
      return fail(errorf("%s has version %d, timestamp names %d: %w", name, snap->envelope.version, meta.version,
                         tuf::errorVersionMismatch));
    }
    // Compares every file the reference lists. New entries may appear, but none may vanish or go
    // back: with "targets.json" at version 7 in the reference, a snapshot that lists 6 or leaves
    // it out is refused.
    if (snapshot) {
      for (const auto& [file, old] : snapshot->meta) {
        auto it = snap->meta.find(file);
        if (it == snap->meta.end()) {
          return fail(errorf("%s no longer lists %s: %w", name, file, tuf::errorRollback));
        }
        if (it->second.version < old.version) {
          return fail(errorf("%s lists %s version %d, older than the trusted %d: %w", name, file, it->second.version,
                             old.version, tuf::errorRollback));
        }
      }
    }
    if (auto st = checkUnexpired(snap->envelope, name); !st) return fail(st.error());
    return snap;
  }

  // Tries the stored copy first and downloads only if that does not satisfy the timestamp. With
  // `allowFetch` false nothing is downloaded and the stored copy's error is returned.
  Status updateSnapshot(bool allowFetch) {
    if (auto raw = stored("snapshot.json")) {
      auto snap = acceptSnapshot(std::move(*raw), "snapshot.json");
      if (snap) {
        snapshot = std::move(*snap);
        return {};
      }
      // When a download is allowed this error is dropped, since a stored copy that no longer fits
      // is the normal case after the repository published a new snapshot.
      if (!allowFetch) return fail(snap.error());
    } else if (!allowFetch) {
      return fail(errorf("snapshot.json: %w", tuf::errorMissing));
    }
    const MetaFile& meta = timestamp->snapshot;
    // With consistent snapshots the remote name carries the version, such as "165.snapshot.json"
    // for version 165. The store keeps the file under the plain name, so a new version overwrites
    // the old one.
    const std::string name =
        root.consistentSnapshot ? std::to_string(meta.version) + ".snapshot.json" : "snapshot.json";
    // The length given by the signed timestamp is the tighter limit; the general cap applies only
    // when it gives none.
    auto body = fetch(name, meta.length.value_or(kMaxSnapshotLength));
    if (!body) return fail(body.error());
    if (!*body) return fail(errorf("%s: %w", name, tuf::errorMissing));
    auto snap = acceptSnapshot(std::move(**body), name);
    if (!snap) return fail(snap.error());
    if (auto st = keep({{"snapshot.json", snap->envelope.raw}}); !st) return st;
    snapshot = std::move(*snap);
    return {};
  }

  // `meta` is the snapshot's entry for this file, and `ref` carries the keys of whoever delegates
  // to the role. No rollback check is needed here: the version must equal the one in the snapshot,
  // and acceptSnapshot has already refused a snapshot that lowers it.
  Result<tuf::Targets> acceptTargets(std::string raw, const std::string& name, const MetaFile& meta,
                                     const TargetsRoleRef& ref) {
    if (auto st = tuf::checkLengthAndHashes(meta.length, meta.hashes, asBytes(raw)); !st) {
      return fail(errorf("%s: %w", name, st.error()));
    }
    auto t = tuf::parseTargets(std::move(raw));
    if (!t) return fail(errorf("%s: %w", name, t.error()));
    if (auto st = verdicts.verifyThreshold(t->envelope, *ref.keys, *ref.roleKeys); !st) {
      return fail(errorf("%s: %w", name, st.error()));
    }
    if (t->envelope.version != meta.version) {
      return fail(errorf("%s has version %d, snapshot names %d: %w", name, t->envelope.version, meta.version,
                         tuf::errorVersionMismatch));
    }
    if (auto st = checkUnexpired(t->envelope, name); !st) return fail(st.error());
    return t;
  }

  // Loads a targets role: the stored copy when it matches the snapshot,
  // else (when allowed) a download.
  Result<tuf::Targets> loadTargetsRole(const TargetsRoleRef& ref, bool allowFetch) {
    const std::string fileName = tuf::roleFileName(ref.name);
    auto metaIt = snapshot->meta.find(fileName);
    if (metaIt == snapshot->meta.end()) {
      return fail(errorf("snapshot does not list %s: %w", fileName, tuf::errorMissing));
    }
    const MetaFile& meta = metaIt->second;
    if (auto raw = stored(fileName)) {
      auto t = acceptTargets(std::move(*raw), fileName, meta, ref);
      // A stored copy that fails is replaced by a download; without permission to fetch, its own
      // error is returned as the reason.
      if (t || !allowFetch) return t;
    } else if (!allowFetch) {
      return fail(errorf("%s: %w", fileName, tuf::errorMissing));
    }
    const std::string name = root.consistentSnapshot ? std::to_string(meta.version) + "." + fileName : fileName;
    auto body = fetch(name, meta.length.value_or(kMaxTargetsLength));
    if (!body) return fail(body.error());
    if (!*body) return fail(errorf("%s: %w", name, tuf::errorMissing));
    auto t = acceptTargets(std::move(**body), name, meta, ref);
    if (!t) return fail(t.error());
    if (auto st = keep({{fileName, t->envelope.raw}}); !st) return fail(st.error());
    return t;
  }

  Status loadTopLevelTargets(bool allowFetch) {
    const TargetsRoleRef ref{"targets", &root.keys, &root.roles.targets};
    auto t = loadTargetsRole(ref, allowFetch);
    if (!t) return fail(t.error());
    targets = std::move(*t);
    return {};
  }

  // The metadata of a role met during a search; delegated roles are loaded
  // once and kept.
  Result<const tuf::Targets*> roleMetadata(const TargetsRoleRef& ref) {
    // The top-level role is recognised by the address of its key map and not by its name, and
    // comes from `targets`, which is already loaded.
    if (ref.keys == &root.keys) return &*targets;
    if (auto it = delegated.find(ref.name); it != delegated.end()) return &it->second;
    // Delegated roles may be downloaded even after loadFromStore, so a lookup can need the remote
    // although loading did not.
    auto t = loadTargetsRole(ref, /*allowFetch=*/true);
    if (!t) return fail(t.error());
    return &delegated.emplace(ref.name, std::move(*t)).first->second;
  }

  TargetsRoleRef topLevelRef() const { return {"targets", &root.keys, &root.roles.targets}; }

  // Pre-order depth-first walk over the targets roles. `enter` says which
  // delegations of a role to descend into, in order; `visit` returns true to
  // stop the walk.
  template <class Visit, class Enter>
  Status walk(Visit visit, Enter enter) {
    // The stack holds roles still to visit, the next one at the back.
    std::vector<TargetsRoleRef> stack{topLevelRef()};
    std::set<std::string> visited;
    int count = 0;
    // Reaching the limit ends the walk without an error, so a target listed only beyond it is
    // reported as not found.
    while (!stack.empty() && count < kMaxDelegations) {
      const TargetsRoleRef ref = stack.back();
      stack.pop_back();
      // A role is visited once per walk, by name, which keeps cyclic delegations from looping.
      // Repeats are skipped before counting and do not use up the limit.
      if (!visited.insert(ref.name).second) continue;
      ++count;
      auto t = roleMetadata(ref);
      // A role that cannot be loaded fails the whole walk. Skipping it could let a role of lower
      // priority answer in its place.
      if (!t) return fail(t.error());
      if (visit(**t)) return {};
      std::vector<TargetsRoleRef> children;
      for (const auto& d : (*t)->delegations) {
        const auto decision = enter(d);
        if (decision == Descend::kNo) continue;
        children.push_back({d.name, &(*t)->delegationKeys, &d.keys});
        // A terminating delegation drops every role still waiting and the siblings after it.
        // Siblings already collected stay: for A, B (terminating) and C, all matching, A and B are
        // still visited but C is not.
        if (decision == Descend::kYesAndStop) {
          stack.clear();
          break;
        }
      }
      // Pushed in reverse so that the first delegation is popped first. For A, B, C the stack ends
      // in C, B, A; A is taken next, and its own children land above B, which gives pre-order.
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return {};
  }

  // kYesAndStop means descend into this role but consider nothing that would have come after it.
  enum class Descend { kNo, kYes, kYesAndStop };
};

Updater::Updater(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Updater::Updater(Updater&&) noexcept = default;
Updater& Updater::operator=(Updater&&) noexcept = default;
// The destructor and the moves are defaulted here, where Impl is complete; in the header
// std::unique_ptr could not delete it.
Updater::~Updater() = default;

Result<Updater> Updater::create(std::string trustedRoot, Remote& remote, MetadataStore& store, Clock::time_point now) {
  auto root = tuf::parseRoot(std::move(trustedRoot));
  if (!root) return fail(errorf("trusted root: %w", root.error()));
  // Read before the first signature check so that even the starting root can profit from an
  // earlier run. An absent entry is passed on as empty text.
  auto verdicts = SignatureVerdicts::fromText(store.get(SignatureVerdicts::kStoreName).value_or(""));
  if (auto st = verdicts.verifyThreshold(root->envelope, root->keys, root->roles.root); !st) {
    return fail(errorf("trusted root is not signed by its own root keys: %w", st.error()));
  }
  auto impl = std::make_unique<Impl>(remote, store, now, std::move(*root), std::move(verdicts));
  // Has to follow construction, because the references are verified with the keys of the root just
  // accepted.
  impl->loadStoredReferences();
  return Updater(std::move(impl));
}

bool Updater::hasFreshTimestamp() const {
  return impl_->timestamp && !impl_->expired(impl_->timestamp->envelope) && !impl_->expired(impl_->root.envelope);
}

// Verdicts are saved on failure too, as the signature checks that passed before the error remain
// valid for the next run.
Status Updater::refresh() {
  const Status st = refreshOnce();
  impl_->saveVerdicts();
  return st;
}

Status Updater::refreshOnce() {
  Impl& m = *impl_;
  // Cleared first, so that a refresh that fails halfway leaves lookups refusing to answer and not
  // mixing old and new metadata. Delegated roles go as well, since they were accepted against the
  // earlier snapshot.
  m.loaded = false;
  m.targets.reset();
  m.delegated.clear();
  if (auto st = m.updateRoot(); !st) return st;
  if (auto st = m.updateTimestamp(); !st) return st;
  if (auto st = m.updateSnapshot(/*allowFetch=*/true); !st) return st;
  if (auto st = m.loadTopLevelTargets(/*allowFetch=*/true); !st) return st;
  m.loaded = true;
  return {};
}

Status Updater::loadFromStore() {
  const Status st = loadFromStoreOnce();
  impl_->saveVerdicts();
  return st;
}

// Starts from the root and timestamp already in memory, read by `create` or left by an earlier
// refresh, and does not look for a newer root.
Status Updater::loadFromStoreOnce() {
  Impl& m = *impl_;
  m.loaded = false;
  m.targets.reset();
  m.delegated.clear();
  if (auto st = m.checkUnexpired(m.root.envelope, "root.json"); !st) return st;
  if (!m.timestamp) return fail(errorf("timestamp.json: %w", tuf::errorMissing));
  if (auto st = m.checkUnexpired(m.timestamp->envelope, "timestamp.json"); !st) return st;
  if (auto st = m.updateSnapshot(/*allowFetch=*/false); !st) return st;
  if (auto st = m.loadTopLevelTargets(/*allowFetch=*/false); !st) return st;
  m.loaded = true;
  return {};
}

Result<TargetInfo> Updater::targetInfo(const std::string& name) {
  auto found = findTarget(name);
  impl_->saveVerdicts();  // a delegated role may have been read
  return found;
}

Result<TargetInfo> Updater::findTarget(const std::string& name) {
  Impl& m = *impl_;
  if (!m.loaded) return fail("TUF metadata is not loaded");
  std::optional<TargetInfo> found;
  // The first role in walk order that lists the name wins, and the walk stops there. A later role
  // listing the same name with other hashes is not consulted.
  auto st = m.walk(
      [&](const tuf::Targets& t) {
        auto it = t.targets.find(name);
        if (it == t.targets.end()) return false;
        found = it->second;
        return true;
      },
      [&](const tuf::DelegatedRole& d) {
        if (!d.matches(name)) return Impl::Descend::kNo;
        return d.terminating ? Impl::Descend::kYesAndStop : Impl::Descend::kYes;
      });
  if (!st) return fail(st.error());
  if (!found) return fail(errorf("%s: %w", name, tuf::errorTargetNotFound));
  return *found;
}

Result<std::vector<TargetInfo>> Updater::targets() { return listTargets(true); }

Result<std::vector<TargetInfo>> Updater::topLevelTargets() { return listTargets(false); }

Result<std::vector<TargetInfo>> Updater::listTargets(bool includeDelegations) {
  auto listed = listTargetsOnce(includeDelegations);
  impl_->saveVerdicts();  // delegated roles may have been read
  return listed;
}

// Works in two passes: the walk collects names, then findTarget resolves each one. The second pass
// matters because a role can list a name outside the paths delegated to it, and such an entry must
// not be returned.
Result<std::vector<TargetInfo>> Updater::listTargetsOnce(bool includeDelegations) {
  Impl& m = *impl_;
  if (!m.loaded) return fail("TUF metadata is not loaded");
  // Merges names listed by several roles and gives the result its name order.
  std::set<std::string> names;
  auto st = m.walk(
      [&](const tuf::Targets& t) {
        for (const auto& [name, _] : t.targets) names.insert(name);
        // Never stops the walk early, since every role reached has to contribute its names.
        return false;
      },
      [includeDelegations](const tuf::DelegatedRole&) {
        return includeDelegations ? Impl::Descend::kYes : Impl::Descend::kNo;
      });
  if (!st) return fail(st.error());
  std::vector<TargetInfo> out;
  for (const auto& name : names) {
    // For names from the top-level role the search ends at that role, which is visited first, so
    // topLevelTargets reads no delegated role here either.
    auto info = findTarget(name);
    if (info) {
      // A name that no role is trusted for is left out; any other error fails the listing, so a
      // partial list is not taken for a complete one.
      out.push_back(std::move(*info));
    } else if (!is(info.error(), tuf::errorTargetNotFound)) {
      return fail(info.error());
    }
  }
  return out;
}

std::string Updater::targetDownloadPath(const TargetInfo& target) const {
  // Without hashes there is no digest to put in front, and the fallback to the first hash below
  // relies on there being one.
  if (!impl_->root.consistentSnapshot || target.hashes.empty()) return target.name;
  auto it = target.hashes.find("sha256");
  if (it == target.hashes.end()) it = target.hashes.begin();
  const auto slash = target.name.rfind('/');
  // Only the last path component gets the digest. "a/b/key.pub" with a digest of "12ab" becomes
  // "a/b/12ab.key.pub"; with no slash the directory part is empty.
  const std::string dir = slash == std::string::npos ? "" : target.name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target.name : target.name.substr(slash + 1);
  return dir + hex::encode(it->second) + "." + base;
}

Status verifyTargetData(const TargetInfo& target, ByteView data) {
  // Refused outright, because without a hash nothing in the metadata ties the content to the
  // target.
  if (target.hashes.empty()) {
    return fail(errorf("target %s lists no hashes: %w", target.name, tuf::errorHashMismatch));
  }
  if (auto st = tuf::checkLengthAndHashes(target.length, target.hashes, data); !st) {
    return fail(errorf("target %s: %w", target.name, st.error()));
  }
  return {};
}

}  // namespace quillet::trust
