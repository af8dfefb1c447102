// The update workflow on repositories the tests build.
#include "pkg/provenance/trust/tuf_updater.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pkg/provenance/codec/canonical_json.h"
#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/raw_keys.h"
#include "pkg/provenance/trust/tuf_metadata.h"
#include "tests/support/outcome.h"
#include "tests/support/tuf_repo.h"

namespace quillet::trust {
namespace {

using std::chrono::hours;
using testing::MemoryRemote;
using testing::MemoryStore;
using testing::TufDelegation;
using testing::TufKey;
using testing::TufKeyKind;
using testing::TufRepo;
using testing::TufRepoOptions;

// Drives Updater against repositories that TufRepo builds and signs in memory, and checks
// verifyTargetData on its own at the end. The usual path is to publish a repo, wrap it in a
// Client, refresh, and compare the result with one expected error or with the files in the store.
// A client's remote shows the repo's files as they are now, so a test can publish or replace files
// after the first refresh and the next one meets them. Store and request log live beside the
// updater, which lets a test restart on kept state and count what was downloaded. Expiry dates are
// set relative to this fixed time or written out in full, so the wall clock plays no part.
const Updater::Clock::time_point kNow = *tuf::parseTime("2026-08-24T00:00:00Z");

// A client of `repo`: its own store, a remote serving the repository's files.
struct Client {
  // Starts from the repository's own root of the given version as trust anchor. GoogleTest's fatal
  // assertions cannot be used in a constructor, so a failed create is recorded with EXPECT and
  // updater stays unset.
  explicit Client(const TufRepo& repo, int trustedRoot = 1) : remote(repo.files()) {
    auto u = Updater::create(repo.rootJson(trustedRoot), remote, store, kNow);
    EXPECT_TRUE(u.has_value()) << u.error().message();
    if (u) updater.emplace(std::move(*u));
  }
  // A later run on the same store, starting from the stored root.
  void restart(Updater::Clock::time_point now = kNow) {
    // Clears the log so that later checks see the requests of the new run alone. The store is left
    // as it is, since its content is what a restart is about.
    remote.requests.clear();
    auto u = Updater::create(store.files.at("root.json"), remote, store, now);
    ASSERT_TRUE(u.has_value()) << u.error().message();
    updater.emplace(std::move(*u));
  }
  Status refresh() { return updater->refresh(); }

  // The updater works on remote and store during refresh, so both are declared before it: they are
  // built first and destroyed last.
  MemoryRemote remote;
  MemoryStore store;
  // Optional because create can fail, and because restart replaces the updater while remote and
  // store live on.
  std::optional<Updater> updater;
};

// The ASSERT leaves this helper, not the calling test, and keeps error() from being read on a
// status that holds none.
void expectError(const Status& st, const Error& want) {
  ASSERT_FALSE(st.has_value()) << "accepted";
  EXPECT_TRUE(is(st.error(), want)) << st.error().message();
}

// Keeps order and repeats, so comparing the list checks the sequence of the update steps and also
// that no file was asked for twice.
std::vector<std::string> requestNames(const MemoryRemote& remote) {
  std::vector<std::string> out;
  for (const auto& r : remote.requests) out.push_back(r.name);
  return out;
}

// Follows one client through a first refresh, a run served by the store alone, and a refresh with
// nothing new to fetch. The rows cover each key kind with some mix of the two flags, not every
// combination.
TEST(TufUpdater, FullUpdateForEveryKeyKind) {
  struct Case {
    TufKeyKind kind;
    // Puts the version in front of the snapshot and targets file names. The timestamp keeps its
    // plain name in both modes, as a client cannot know its version beforehand.
    bool consistent;
    // Whether the timestamp and the snapshot record length and hash of the files they name, or
    // just the version.
    bool metaHashes;
  } cases[] = {
      {TufKeyKind::kEd25519, false, true},       {TufKeyKind::kEd25519, true, false},
      {TufKeyKind::kEcdsaHexPoint, true, true},  {TufKeyKind::kEcdsaPem, false, false},
      {TufKeyKind::kEcdsaShortName, true, true}, {TufKeyKind::kRsaPss, false, true},
  };
  for (const auto& c : cases) {
    // The key generated here serves the trace alone: it shows the entry format of this kind and is
    // not a key of the repository.
    SCOPED_TRACE(testing::TufKey::generate(c.kind).publicEntry().dump());
    TufRepo repo({.now = kNow,
                  .consistentSnapshot = c.consistent,
                  .keyKind = c.kind,
                  .metaHashes = c.metaHashes,
                  .rootKeyCount = 2,
                  .rootThreshold = 2});
    repo.addTarget("rekor.pub", "REKOR KEY", TufRepo::sigstoreCustom("Rekor", "Active"));
    repo.addTarget("dir/ctfe.pub", "CT KEY");
    repo.delegate("targets", {.name = "extra", .paths = {"extra/*"}});
    repo.addTarget("extra/one.txt", "ONE", nullptr, "extra");
    repo.publish();

    Client client(repo);
    ASSERT_TRUE(client.refresh().has_value());
    // Version 1 exists once the repository is constructed; the publish after the targets were
    // added makes it 2.
    const std::string snapshotName = c.consistent ? "2.snapshot.json" : "snapshot.json";
    const std::string targetsName = c.consistent ? "2.targets.json" : "targets.json";
    // 2.root.json is the probe for a newer root; none exists, which is no error. The delegated
    // role extra is not in the list because refresh ends at the top-level targets, and targets()
    // below fetches it when needed.
    EXPECT_EQ(requestNames(client.remote),
              (std::vector<std::string>{"2.root.json", "timestamp.json", snapshotName, targetsName}));

    auto all = client.updater->targets();
    ASSERT_TRUE(all.has_value()) << all.error().message();
    std::vector<std::string> names;
    for (const auto& t : *all) names.push_back(t.name);
    // One list sorted by name, with the delegated target merged in among the top-level ones.
    EXPECT_EQ(names, (std::vector<std::string>{"dir/ctfe.pub", "extra/one.txt", "rekor.pub"}));

    for (const auto& t : *all) {
      // The updater forms the download path, so it must agree with the repository on target file
      // names in both naming modes.
      const std::string& data = repo.file("targets/" + client.updater->targetDownloadPath(t));
      EXPECT_TRUE(verifyTargetData(t, asBytes(data)).has_value()) << t.name;
    }
    auto rekor = client.updater->targetInfo("rekor.pub");
    ASSERT_TRUE(rekor.has_value());
    EXPECT_EQ(rekor->custom, TufRepo::sigstoreCustom("Rekor", "Active"));
    // A target without custom data gives a JSON null, not an error.
    EXPECT_TRUE(client.updater->targetInfo("dir/ctfe.pub")->custom.is_null());

    // Everything trusted is in the store, so the next run needs no network.
    for (const char* name : {"root.json", "timestamp.json", "snapshot.json", "targets.json", "extra.json"}) {
      EXPECT_TRUE(client.store.files.contains(name)) << name;
    }
    client.restart();
    EXPECT_TRUE(client.updater->hasFreshTimestamp());
    ASSERT_TRUE(client.updater->loadFromStore().has_value());
    // This target is listed by the delegated role, so the lookup needs extra.json too. The empty
    // request log below shows that it also came from the store.
    EXPECT_TRUE(client.updater->targetInfo("extra/one.txt").has_value());
    EXPECT_TRUE(client.remote.requests.empty());

    // Nothing new published: a refresh downloads only what it must ask for.
    ASSERT_TRUE(client.refresh().has_value());
    // The timestamp still names the snapshot that is already held, so the refresh ends there. The
    // root probe and the timestamp are asked for each time, since the remote alone can tell
    // whether they changed.
    EXPECT_EQ(requestNames(client.remote), (std::vector<std::string>{"2.root.json", "timestamp.json"}));
  }
}

TEST(TufUpdater, StoreAloneIsNotEnoughWhenStaleOrIncomplete) {
  TufRepo repo({.now = kNow});
  repo.publish();
  Client client(repo);
  ASSERT_TRUE(client.refresh().has_value());

  // One hour past the end of the timestamp's life. The stored files are unchanged; the later clock
  // is what makes them unusable.
  client.restart(kNow + hours(25));  // timestamp lives one day
  EXPECT_FALSE(client.updater->hasFreshTimestamp());
  expectError(client.updater->loadFromStore(), tuf::errorExpired);

  client.store.files.erase("targets.json");
  client.restart();
  EXPECT_TRUE(client.updater->hasFreshTimestamp());
  // hasFreshTimestamp looks at the timestamp and not at the files behind it, so the gap comes to
  // light here.
  expectError(client.updater->loadFromStore(), tuf::errorMissing);
  // A failed load leaves nothing to search: a lookup gives an error instead of an answer from part
  // of the metadata.
  EXPECT_FALSE(client.updater->targetInfo("anything").has_value());
}

// A stored snapshot is trusted only with the root's snapshot signature, on
// the first reading of the store as on the next (it is checked once).
TEST(TufUpdater, StoredSnapshotSignedByAnotherKeyIsRefused) {
  // With hashes on, the timestamp's record would already refuse the replaced bytes. Without them
  // the signature check has to do it.
  TufRepo repo({.now = kNow, .metaHashes = false});
  repo.publish();
  Client client(repo);
  ASSERT_TRUE(client.refresh().has_value());
  const TufKey stranger = TufKey::generate(TufKeyKind::kEd25519);
  // Content and version are the published ones, so the signing key is the single thing wrong with
  // this file.
  client.store.files["snapshot.json"] = TufRepo::sign(repo.signedPart("snapshot.json"), {stranger});
  client.restart();
  expectError(client.updater->loadFromStore(), tuf::errorThreshold);
}

TEST(TufUpdater, RootRotation) {
  TufRepo repo({.now = kNow, .rootKeyCount = 3, .rootThreshold = 2});
  // Copied before the rotation, because keys("root") gives the current set and the cases below
  // need both.
  const std::vector<TufKey> firstRootKeys = repo.keys("root");
  repo.rotateKeys("root", 2, 2);
  repo.publish();  // root 2: new keys
  repo.rotateKeys("targets");
  repo.publish();  // root 3: same root keys, new targets key
  const std::vector<TufKey> newRootKeys = repo.keys("root");

  {
    // The untouched chain has to pass first; otherwise the rejections below would prove nothing
    // about the tampering.
    Client client(repo);
    const Status st = client.refresh();
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(client.store.files.at("root.json"), repo.rootJson(3));
  }

  struct Case {
    const char* name;
    // Replaces 2.root.json in a copy of the repository. A good root 2 needs two valid signatures
    // from the old keys and two from the new ones, and must carry the next version. Each row
    // leaves one of these three unmet.
    void (*tamper)(TufRepo& repo, const std::vector<TufKey>& oldKeys, const std::vector<TufKey>& newKeys);
    const Error* want;
  } cases[] = {
      {"signed only by the new root keys",
       [](TufRepo& r, const std::vector<TufKey>&, const std::vector<TufKey>& newKeys) {
         r.setFile("2.root.json", TufRepo::sign(r.signedPart("2.root.json"), newKeys));
       },
       &tuf::errorThreshold},
      {"signed only by the old root keys",
       [](TufRepo& r, const std::vector<TufKey>& oldKeys, const std::vector<TufKey>&) {
         r.setFile("2.root.json", TufRepo::sign(r.signedPart("2.root.json"), oldKeys));
       },
       &tuf::errorThreshold},
      {"one old key twice is still one key",
       [](TufRepo& r, const std::vector<TufKey>& oldKeys, const std::vector<TufKey>& newKeys) {
         // Both new keys sign, so the new side reaches its 2 of 2. The old side gets one key
         // twice, which counts as 1 of 2.
         std::vector<TufKey> signers = newKeys;
         signers.push_back(oldKeys[0]);
         signers.push_back(oldKeys[0]);
         r.setFile("2.root.json", TufRepo::sign(r.signedPart("2.root.json"), signers));
       },
       &tuf::errorThreshold},
      {"version skipped",
       [](TufRepo& r, const std::vector<TufKey>& oldKeys, const std::vector<TufKey>& newKeys) {
         // Root 3 served under the name of root 2 and signed by both key sets. The signatures are
         // enough, so what is left to refuse is the number: 3 where 2 is due.
         auto s = r.signedPart("3.root.json");
         std::vector<TufKey> signers = oldKeys;
         signers.insert(signers.end(), newKeys.begin(), newKeys.end());
         r.setFile("2.root.json", TufRepo::sign(s, signers));
       },
       &tuf::errorVersionMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row tampers with its own copy, so the next one starts from the good chain again.
    TufRepo copy = repo;
    c.tamper(copy, firstRootKeys, newRootKeys);
    Client client(copy);
    expectError(client.refresh(), *c.want);
    // Nothing of the rejected root was kept.
    EXPECT_EQ(client.store.files.at("root.json"), repo.rootJson(1));
  }

  // An expired final root ends the update (freeze), even if every link is good.
  repo.setExpires("root", kNow - hours(1));
  repo.publish();
  Client client(repo);
  expectError(client.refresh(), tuf::errorExpired);
}

TEST(TufUpdater, StopsAfterMaxRootRotations) {
  TufRepo repo({.now = kNow});
  // Root 1 exists already, so these kMaxRootRotations + 1 rounds end at version kMaxRootRotations
  // + 2, one past the last root that a single refresh takes.
  for (int i = 0; i < Updater::kMaxRootRotations + 1; ++i) {
    repo.touchRoot();
    repo.publish();
  }
  Client client(repo);
  // Reaching the limit is no failure: the refresh goes on with the last root it took, and that
  // root is the one stored.
  ASSERT_TRUE(client.refresh().has_value());
  const std::string last = std::to_string(Updater::kMaxRootRotations + 1) + ".root.json";
  EXPECT_EQ(client.store.files.at("root.json"), repo.file(last));
  // The limit has to stop the walk before the next download, not merely refuse the file after it.
  for (const auto& r : client.remote.requests) {
    EXPECT_NE(r.name, std::to_string(Updater::kMaxRootRotations + 2) + ".root.json");
  }
}

// Expiry dates anywhere in years 0000 to 9999 keep their order: a date past
// what a nanosecond clock holds is still in the future, one long before it
// still in the past.
TEST(TufUpdater, ExpiryAcrossTheWholeCalendar) {
  struct Case {
    // The first row is one second past the last whole second that a signed 64-bit count of
    // nanoseconds since 1970 can hold (2262-04-11T23:47:16Z). Converted to such a clock it would
    // wrap around and look long expired.
    const char* expires;
    bool fresh;
  } cases[] = {
      {"2262-04-11T23:47:17Z", true},  {"2300-01-01T00:00:00Z", true},  {"9999-12-31T23:59:59Z", true},
      {"1000-01-01T00:00:00Z", false}, {"0000-01-01T00:00:00Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires);
    TufRepo repo({.now = kNow});
    // The other roles keep their normal dates, so the result depends on the timestamp's expiry
    // alone.
    repo.setExpires("timestamp", *tuf::parseTime(c.expires));
    repo.publish();
    Client client(repo);
    const Status st = client.refresh();
    if (c.fresh) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
      EXPECT_TRUE(client.updater->hasFreshTimestamp());
    } else {
      expectError(st, tuf::errorExpired);
      // The message must give the date back exactly as written, so formatting has to cover the
      // same range of years as parsing.
      EXPECT_NE(st.error().message().find(std::string("expired at ") + c.expires), std::string::npos)
          << st.error().message();
    }
  }
}

// In each row the client first completes a good refresh and so holds trusted versions. The attack
// then changes the repository, and the second refresh must end with the row's error.
TEST(TufUpdater, TimestampSnapshotTargetsRejections) {
  struct Case {
    const char* name;
    // Rows that swap in a file of another version turn metaHashes off. With it on, the file would
    // already differ from the recorded hash, and the version rule would not be what refuses it.
    TufRepoOptions options;
    // Runs after the client's first successful refresh.
    void (*attack)(TufRepo& repo, Client& client);
    const Error* want;
  } cases[] = {
      {"timestamp rolled back",
       {.now = kNow},
       [](TufRepo& r, Client& client) {
         const std::string old = r.file("timestamp.json");
         r.publish();
         // The client has to trust the newer timestamp first. Without this refresh the old file
         // would be the one it already holds, and serving it again would be no step back.
         ASSERT_TRUE(client.refresh().has_value());
         r.setFile("timestamp.json", old);
       },
       &tuf::errorRollback},
      {"freeze: expired timestamp",
       {.now = kNow},
       [](TufRepo& r, Client&) {
         r.setExpires("timestamp", kNow - hours(1));
         r.publish();
       },
       &tuf::errorExpired},
      {"expired snapshot",
       {.now = kNow},
       [](TufRepo& r, Client&) {
         // Equal to the client's clock, not before it: metadata is already expired at the very
         // moment it names.
         r.setExpires("snapshot", kNow);
         r.publish();
       },
       &tuf::errorExpired},
      {"expired targets",
       {.now = kNow},
       [](TufRepo& r, Client&) {
         r.setExpires("targets", kNow - hours(1));
         r.publish();
       },
       &tuf::errorExpired},
      {"mix-and-match: snapshot other than the timestamp names",
       {.now = kNow, .metaHashes = false},
       [](TufRepo& r, Client&) {
         // This snapshot is properly signed and in date. It fails because its version is not the
         // one the new timestamp names.
         const std::string old = r.file("snapshot.json");
         r.publish();
         r.setFile("snapshot.json", old);
       },
       &tuf::errorVersionMismatch},
      {"snapshot bytes other than the timestamp's hash",
       {.now = kNow},
       [](TufRepo& r, Client&) {
         r.publish();
         std::string s = r.file("snapshot.json");
         // With its length unchanged the file gets past the length check, so the hash is what
         // refuses it.
         s[s.find("\"version\"") + 1] = 'V';  // same length, other bytes
         r.setFile("snapshot.json", s);
       },
       &tuf::errorHashMismatch},
      {"targets other than the snapshot names",
       {.now = kNow, .metaHashes = false},
       [](TufRepo& r, Client&) {
         const std::string old = r.file("targets.json");
         // Gives the new snapshot a newer targets version to name, which the old file put back
         // below does not have.
         r.addTarget("new", "new");
         r.publish();
         r.setFile("targets.json", old);
       },
       &tuf::errorVersionMismatch},
      {"snapshot rolls back a targets version",
       {.now = kNow, .metaHashes = false},
       [](TufRepo& r, Client& client) {
         r.addTarget("new", "new");
         r.publish();
         ASSERT_TRUE(client.refresh().has_value());  // trusts targets v2
         // The targets version alone goes down. Snapshot and timestamp both go up by one, agree
         // with each other and are signed with the right keys, so the refusal must come from
         // comparing the new snapshot with the trusted one.
         auto snap = r.signedPart("snapshot.json");
         snap["version"] = snap["version"].get<int>() + 1;
         snap["meta"]["targets.json"]["version"] = 1;
         r.setFile("snapshot.json", TufRepo::sign(snap, r.keys("snapshot")));
         auto ts = r.signedPart("timestamp.json");
         ts["version"] = ts["version"].get<int>() + 1;
         // Without this the timestamp would name another snapshot version, and the refresh would
         // end with a version mismatch before the rollback is seen.
         ts["meta"]["snapshot.json"]["version"] = snap["version"];
         r.setFile("timestamp.json", TufRepo::sign(ts, r.keys("timestamp")));
       },
       &tuf::errorRollback},
      {"timestamp signed by the snapshot key",
       {.now = kNow},
       [](TufRepo& r, Client&) {
         r.publish();
         // The signature is valid and the root knows the key, but for another role. A role counts
         // the signatures of its own keys.
         r.setFile("timestamp.json", TufRepo::sign(r.signedPart("timestamp.json"), r.keys("snapshot")));
       },
       &tuf::errorThreshold},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TufRepo repo(c.options);
    repo.addTarget("a", "a");
    repo.publish();
    Client client(repo);
    ASSERT_TRUE(client.refresh().has_value());
    c.attack(repo, client);
    expectError(client.refresh(), *c.want);
  }
}

}  // namespace
}  // namespace quillet::trust

namespace quillet::trust {
namespace {

// Builds a tree in which targets delegates to a, h, b and c, in that order, and a delegates to a1.
// A lookup goes depth first, enters a role when the name fits its delegation, and takes the first
// role that lists the target. A terminating role that fits but lacks the target ends the search.
TEST(TufUpdater, DelegatedSearch) {
  TufRepo repo({.now = kNow, .consistentSnapshot = true});
  std::string hashedPrefix;
  {
    const auto digest = crypto::digestByName("sha256", asBytes("hashed.txt"));
    // Role h is chosen by the hash of the target's name, not by a path pattern. Three hex digits
    // are one and a half bytes, so the prefix has to be compared as text.
    hashedPrefix = hex::encode(*digest).substr(0, 3);
  }
  repo.addTarget("top.txt", "from targets");
  repo.delegate("targets", {.name = "a", .paths = {"a/*"}});
  // a/xother fits this pattern but a1 does not list it. As the delegation is terminating, the
  // search ends there and the entry in b stays hidden.
  repo.delegate("a", {.name = "a1", .paths = {"a/x*"}, .terminating = true});
  // The prefix that fits stands second, so the match must try the whole list and not stop at the
  // first entry.
  repo.delegate("targets", {.name = "h", .pathHashPrefixes = {"0000", hashedPrefix}});
  // c.txt fits "*", b does not list it, and b is terminating, so c is not reached.
  repo.delegate("targets", {.name = "b", .paths = {"nothing", "*", "a/*"}, .terminating = true});
  repo.delegate("targets", {.name = "c", .paths = {"*"}});
  repo.addTarget("a/xfile", "from a1", nullptr, "a1");
  repo.addTarget("z.txt", "from a, outside its paths", nullptr, "a");
  repo.addTarget("hashed.txt", "from h", nullptr, "h");
  // The same name as in a1, with other content. The content of the answer then shows which role
  // was asked first.
  repo.addTarget("a/xfile", "from b", nullptr, "b");
  repo.addTarget("a/yfile", "from b", nullptr, "b");
  repo.addTarget("a/xother", "from b, behind a terminating delegation", nullptr, "b");
  repo.addTarget("c.txt", "from c, behind a terminating delegation", nullptr, "c");
  repo.publish();

  Client client(repo);
  ASSERT_TRUE(client.refresh().has_value());
  struct Case {
    const char* name;
    const char* from;  // nullptr: not found
  } cases[] = {
      {"top.txt", "from targets"}, {"a/xfile", "from a1"},  // pre-order: a's subtree before b
      {"a/yfile", "from b"},       {"hashed.txt", "from h"}, {"z.txt", nullptr},
      {"c.txt", nullptr},          {"a/xother", nullptr},    {"missing", nullptr},
  };
  std::vector<std::string> found;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = client.updater->targetInfo(c.name);
    if (c.from == nullptr) {
      // expectError takes a Status, so the lookup result is turned into one: success becomes an
      // empty Status, failure carries its error over.
      expectError(info.has_value() ? Status{} : fail(info.error()), tuf::errorTargetNotFound);
      continue;
    }
    ASSERT_TRUE(info.has_value()) << info.error().message();
    found.push_back(c.name);
    const std::string& data = repo.file("targets/" + client.updater->targetDownloadPath(*info));
    // Each file's content names the role it was added to, so this compares the role that answered
    // and not just the name.
    EXPECT_EQ(data, c.from);
    EXPECT_TRUE(verifyTargetData(*info, asBytes(data)).has_value());
  }
  // The full listing must follow the same rules as single lookups: just the names found above,
  // each once, with hidden and out-of-path entries left out.
  auto all = client.updater->targets();
  ASSERT_TRUE(all.has_value()) << all.error().message();
  std::vector<std::string> names;
  for (const auto& t : *all) {
    names.push_back(t.name);
    if (t.name == "a/xfile") {
      // "from a1" has 7 bytes and "from b" has 6, so the length tells which of the two entries the
      // listing kept.
      EXPECT_EQ(t.length, std::string("from a1").size());
    }
  }
  // targets() is sorted by name, while found is in the order of the cases.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(names, found);
}

TEST(TufUpdater, DelegationVisitLimit) {
  TufRepo repo({.now = kNow});
  std::string parent = "targets";
  // A single chain in which each role hands everything to the next: targets, r1, r2 and so on. The
  // place of a role in the chain is therefore also its place in the order of visits.
  for (int i = 1; i <= Updater::kMaxDelegations; ++i) {
    const std::string name = "r" + std::to_string(i);
    repo.delegate(parent, {.name = name, .paths = {"*"}});
    parent = name;
  }
  // Role r31 is the 32nd visited (the top-level role is the first).
  repo.addTarget("deep", "deep", nullptr, "r" + std::to_string(Updater::kMaxDelegations - 1));
  repo.addTarget("deeper", "deeper", nullptr, "r" + std::to_string(Updater::kMaxDelegations));
  repo.publish();
  Client client(repo);
  ASSERT_TRUE(client.refresh().has_value());
  EXPECT_TRUE(client.updater->targetInfo("deep").has_value());
  auto deeper = client.updater->targetInfo("deeper");
  // Running into the limit looks like any other failed search; there is no error of its own for
  // it.
  expectError(deeper ? Status{} : fail(deeper.error()), tuf::errorTargetNotFound);
}

TEST(TufUpdater, DelegatedRoleBelowThreshold) {
  // d.json is replaced after publishing, so a recorded hash would refuse it before its signatures
  // count.
  TufRepo repo({.now = kNow, .metaHashes = false});
  repo.delegate("targets", {.name = "d", .paths = {"*"}, .keyCount = 2, .threshold = 2});
  repo.addTarget("file", "file", nullptr, "d");
  repo.publish();
  const auto& keys = repo.keys("d");
  // The content is unchanged and both signatures verify, but they come from one key where two are
  // required.
  repo.setFile("d.json", TufRepo::sign(repo.signedPart("d.json"), {keys[0], keys[0]}));
  Client client(repo);
  ASSERT_TRUE(client.refresh().has_value());  // delegated roles load on demand
  auto info = client.updater->targetInfo("file");
  expectError(info ? Status{} : fail(info.error()), tuf::errorThreshold);
  // Listing everything has to read d as well. It fails as a whole instead of leaving the role's
  // targets out unnoticed.
  EXPECT_FALSE(client.updater->targets().has_value());
  // The top-level listing does not depend on the broken delegation.
  auto top = client.updater->topLevelTargets();
  ASSERT_TRUE(top.has_value()) << top.error().message();
  // The one target belongs to d, so an empty list is the right answer here and not a sign of
  // failure.
  EXPECT_TRUE(top->empty());
}

// Signatures over a timestamp whose role has two keys and threshold 2.
TEST(TufUpdater, ThresholdCountsDistinctValidKeys) {
  TufRepo repo({.now = kNow});
  repo.rotateKeys("timestamp", 2, 2);
  repo.publish();
  const TufKey k0 = repo.keys("timestamp")[0];
  const TufKey k1 = repo.keys("timestamp")[1];
  // A real key of the same repository, but of another role, so its signatures verify and still
  // must not count.
  const TufKey outsider = repo.keys("snapshot")[0];
  const nlohmann::json signedPart = repo.signedPart("timestamp.json");
  // Signatures are made over the canonical encoding of the signed part, not over the text in the
  // file, so entries made here stay valid however the file is formatted.
  const std::string message = *canonical_json::encode(signedPart);
  auto sig = [&](const TufKey& k) { return nlohmann::json{{"keyid", k.id()}, {"sig", k.sign(message)}}; };
  // Puts arbitrary text where a signature belongs, under the ID of a key that the role does have.
  auto raw = [](const TufKey& k, const char* text) { return nlohmann::json{{"keyid", k.id()}, {"sig", text}}; };

  struct Case {
    const char* name;
    // Entries that cannot count (empty, not hex, even a bare string) are passed over and do not
    // make the file malformed. So the last row succeeds on its two good entries, while the rows
    // with one good entry stay at 1 of 2.
    nlohmann::json signatures;
    bool ok;
  } cases[] = {
      {"both keys", {sig(k0), sig(k1)}, true},
      {"one key twice", {sig(k0), sig(k0)}, false},
      {"empty signature", {sig(k0), raw(k1, "")}, false},
      {"not hex", {sig(k0), raw(k1, "zz")}, false},
      {"other key's signature under k1's ID", {sig(k0), {{"keyid", k1.id()}, {"sig", outsider.sign(message)}}}, false},
      {"key outside the role", {sig(k0), sig(outsider)}, false},
      {"bad entries before good ones", {raw(k1, ""), nlohmann::json("junk"), sig(outsider), sig(k0), sig(k1)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TufRepo copy = repo;
    // The signed part stays the same in each row, so the list of signatures alone decides the
    // result.
    copy.setFile("timestamp.json", nlohmann::json{{"signatures", c.signatures}, {"signed", signedPart}}.dump());
    Client client(copy);
    const Status st = client.refresh();
    if (c.ok) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      expectError(st, tuf::errorThreshold);
    }
  }
}

// A key listed under several key IDs (as a hex point, as PEM with its point
// compressed or not, or with an extra member in its entry) is one key
// towards a threshold: one root key cannot rotate the root alone, nor sign a
// root that needs two.
TEST(TufUpdater, ThresholdCountsKeysNotKeyIds) {
  const TufKey a = TufKey::generate(TufKeyKind::kEcdsaPem);
  // The same key pair written another way. The key ID changes with the entry, which is what would
  // let one key pass for several.
  const TufKey aHex = a.listedAs(TufKeyKind::kEcdsaHexPoint);
  // Here the key text stays the same and an extra member alone changes the ID, so comparing IDs
  // would not find the repeat.
  const TufKey aAgain = a.withEntryMember("keyid_hash_algorithms", {"sha256", "sha512"});
  const TufKey aCompressed = a.listedAs(TufKeyKind::kEcdsaPemCompressed);
  const TufKey b = TufKey::generate(TufKeyKind::kEcdsaPem);
  TufRepo repo({.now = kNow});
  // Root 1 lists a four times and b once, threshold 2; a and b sign it.
  nlohmann::json root = repo.signedPart("1.root.json");
  nlohmann::json ids = nlohmann::json::array();
  for (const TufKey* k : {&a, &aHex, &aAgain, &aCompressed, &b}) {
    // The entries are stored by key ID, so the four forms of a stand beside each other and b makes
    // five IDs for two keys.
    root["keys"][k->id()] = k->publicEntry();
    ids.push_back(k->id());
  }
  root["roles"]["root"] = {{"keyids", ids}, {"threshold", 2}};
  // Signed by both real keys, this root is a good anchor in each row, so the second half of the
  // loop tests the rotation alone.
  const std::string trusted = TufRepo::sign(root, {a, b});

  struct Case {
    const char* name;
    std::vector<TufKey> signers;  // of the trusted root and of root 2
    bool ok;
  } cases[] = {
      {"two keys", {a, b}, true},
      {"a as PEM and as hex point", {a, aHex}, false},
      {"a under two IDs with the same text", {a, aAgain}, false},
      {"a as compressed PEM and as hex point", {aCompressed, aHex}, false},
      {"a under all four IDs", {a, aHex, aAgain, aCompressed}, false},
      {"a under all four IDs, then b", {a, aHex, aAgain, aCompressed, b}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root 2 keeps the keys and roles of root 1, so the same rule of two applies to the old and
    // the new root. The other roles are untouched too, and the repository's own timestamp,
    // snapshot and targets still verify once the rotation is accepted.
    nlohmann::json next = root;
    next["version"] = 2;
    std::map<std::string, std::string> files = repo.files();
    files["2.root.json"] = TufRepo::sign(next, c.signers);
    MemoryRemote remote(files);
    MemoryStore store;
    // As a trust anchor.
    quillet::testing::expectOutcome(
        Updater::create(TufRepo::sign(root, c.signers), remote, store, kNow),
        c.ok ? nullptr
             : "trusted root is not signed by its own root keys: 1 of 2 required: not enough valid signatures",
        "as a trust anchor");
    // As a rotation from the trusted root.
    auto updater = Updater::create(trusted, remote, store, kNow);
    ASSERT_TRUE(updater.has_value()) << updater.error().message();
    const Status st = updater->refresh();
    if (c.ok) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      expectError(st, tuf::errorThreshold);
    }
  }
}

// A timestamp (and snapshot) pushed to a huge version by a compromised key
// stops blocking updates once the repository rotates that key.
TEST(TufUpdater, FastForwardRecovery) {
  struct Case {
    const char* rotated;  // nullptr: no rotation
    bool ok;
  } cases[] = {{"timestamp", true}, {"snapshot", true}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotated == nullptr ? "none" : c.rotated);
    // Without recorded hashes the altered snapshot below needs just its version repeated in the
    // timestamp, not a new length and hash.
    TufRepo repo({.now = kNow, .metaHashes = false});
    Client client(repo);
    ASSERT_TRUE(client.refresh().has_value());

    // The attacker's files, signed with the (compromised) online keys.
    auto snap = repo.signedPart("snapshot.json");
    snap["version"] = 50;
    repo.setFile("snapshot.json", TufRepo::sign(snap, repo.keys("snapshot")));
    auto ts = repo.signedPart("timestamp.json");
    ts["version"] = 50;
    ts["meta"]["snapshot.json"]["version"] = 50;
    repo.setFile("timestamp.json", TufRepo::sign(ts, repo.keys("timestamp")));
    // Must succeed: the files are signed with the role's own keys, so the client now trusts
    // version 50 for both, and later versions are measured against that.
    ASSERT_TRUE(client.refresh().has_value());

    // The repository recovers.
    if (c.rotated != nullptr)
      repo.rotateKeys(c.rotated);
    else
      repo.touchRoot();
    // The repository's own files are numbered below the 50 the client holds. They are accepted
    // when the new root has changed the timestamp or snapshot keys. In the last row the root is
    // new as well but the keys are the same, so the old versions still bind.
    repo.publish();
    const Status st = client.refresh();
    if (c.ok) {
      ASSERT_TRUE(st.has_value()) << st.error().message();
      // The kept timestamp of version 50 must be replaced, or the next run would start from it
      // again.
      EXPECT_EQ(client.store.files.at("timestamp.json"), repo.file("timestamp.json"));
    } else {
      expectError(st, tuf::errorRollback);
    }
  }
}

TEST(TufUpdater, DownloadLengthCaps) {
  for (bool metaHashes : {true, false}) {
    SCOPED_TRACE(metaHashes);
    TufRepo repo({.now = kNow, .metaHashes = metaHashes});
    Client client(repo);
    ASSERT_TRUE(client.refresh().has_value());
    std::map<std::string, size_t> caps;
    for (const auto& r : client.remote.requests) caps[r.name] = r.maxLength;
    // No earlier file states the length of the next root or of the timestamp, so these two have
    // fixed caps in both modes.
    EXPECT_EQ(caps.at("2.root.json"), Updater::kMaxRootLength);
    EXPECT_EQ(caps.at("timestamp.json"), Updater::kMaxTimestampLength);
    // When the timestamp records a length, that exact size is the cap; otherwise the fixed maximum
    // applies. The snapshot does the same for targets.json below.
    EXPECT_EQ(caps.at("snapshot.json"), metaHashes ? repo.file("snapshot.json").size() : Updater::kMaxSnapshotLength);
    EXPECT_EQ(caps.at("targets.json"), metaHashes ? repo.file("targets.json").size() : Updater::kMaxTargetsLength);
  }
  // A snapshot longer than the timestamp says is cut off by the remote.
  TufRepo repo({.now = kNow});
  repo.publish();
  // A trailing newline is harmless to a JSON reader, so the one extra byte is what stops this
  // file.
  repo.setFile("snapshot.json", repo.file("snapshot.json") + "\n");
  Client client(repo);
  const Status st = client.refresh();
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message().find("longer than"), std::string::npos) << st.error().message();
}

// The length is compared before the hashes: with one byte more or less both are wrong, and the
// error names the length. After that each hash of a known algorithm must match, and at least one
// must be there.
TEST(TufUpdater, VerifyTargetData) {
  const std::string content = "target content";
  auto digest = [&](const char* alg, std::string_view data) { return *crypto::digestByName(alg, asBytes(data)); };
  struct Case {
    const char* name;
    // An algorithm that is not known is skipped, so the md5 filler does no harm beside a good
    // sha256. Alone, or with the map empty, nothing would tie the content to the metadata, and the
    // target is refused.
    std::map<std::string, Bytes> hashes;
    std::uint64_t length;
    std::string data;
    const Error* want;  // nullptr: accepted
  } cases[] = {
      {"exact",
       {{"sha256", digest("sha256", content)}, {"sha512", digest("sha512", content)}},
       content.size(),
       content,
       nullptr},
      {"one byte more",
       {{"sha256", digest("sha256", content)}},
       content.size(),
       content + "x",
       &tuf::errorLengthMismatch},
      {"one byte less",
       {{"sha256", digest("sha256", content)}},
       content.size(),
       content.substr(1),
       &tuf::errorLengthMismatch},
      {"same length, other bytes",
       {{"sha256", digest("sha256", content)}},
       content.size(),
       "TARGET CONTENT",
       &tuf::errorHashMismatch},
      {"second hash wrong",
       {{"sha256", digest("sha256", content)}, {"sha512", digest("sha512", "x")}},
       content.size(),
       content,
       &tuf::errorHashMismatch},
      {"unknown algorithm skipped",
       {{"md5", Bytes(16)}, {"sha256", digest("sha256", content)}},
       content.size(),
       content,
       nullptr},
      {"only unknown algorithms", {{"md5", Bytes(16)}}, content.size(), content, &tuf::errorHashMismatch},
      {"no hashes", {}, content.size(), content, &tuf::errorHashMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected length comes from the row and not from its data, so the two can disagree.
    const TargetInfo target{"t", c.length, c.hashes, nullptr};
    const Status st = verifyTargetData(target, asBytes(c.data));
    if (c.want == nullptr) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      expectError(st, *c.want);
    }
  }
}

}  // namespace
}  // namespace quillet::trust
