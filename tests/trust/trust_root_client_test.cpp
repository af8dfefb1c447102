// The trust-root client against a repository served on loopback: when it
// contacts the mirror, what it keeps, and how it treats targets; and the
// root it ships with.
#include "pkg/provenance/trust/trust_root_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/trust/local_files.h"
#include "pkg/provenance/trust/shipped_root.h"
#include "pkg/provenance/trust/tuf_remote.h"
#include "tests/trust/mirror_world.h"

namespace quillet::trust {
namespace {

using ::testing::HasSubstr;
using testing::MirrorWorld;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::TufRepo;
using Clock = Updater::Clock;

// Counts the logged requests for one path. Tests clear the server's log first when they want the
// figure for a single run.
size_t requestsTo(const MirrorWorld& world, std::string_view path) { return world.server.requests(path).size(); }

// Fetches a target the way a caller does: look up its entry in the trusted metadata, then read the
// bytes that entry describes. An error from either step is passed on, so tests can use value_or on
// the result.
Result<std::string> readNamed(TrustRootClient& client, const std::string& name) {
  auto info = client.targetInfo(name);
  if (!info) return fail(info.error());
  return client.readTarget(*info);
}

// Every file of a folder by name, to show it was left untouched.
std::map<std::string, std::string> folderFiles(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    // Keys are relative to the folder. An unreadable file appears as "?" instead of being left
    // out, so it still shows up as a difference.
    if (e.is_regular_file()) files[e.path().lexically_relative(dir).string()] = readFile(e.path()).value_or("?");
  }
  return files;
}

TEST(TrustRootClient, ContactsTheMirrorOnlyWhenTheTimestampIsAbsentOrExpired) {
  // Consistent snapshots change the file names under which a TUF mirror serves metadata and
  // targets, so the whole sequence runs once for each naming scheme.
  for (const bool consistent : {false, true}) {
    SCOPED_TRACE(consistent ? "consistent snapshots" : "plain names");
    // The repository and each client below count from this one instant. The test passes its own
    // time in, so days can go by without waiting.
    const auto t0 = Clock::now();
    MirrorWorld world({.now = t0, .consistentSnapshot = consistent});
    world.repo.addTarget("rekor.pub", "key one", TufRepo::sigstoreCustom("Rekor", "Active"));
    world.repo.addTarget("dir/ctfe.pub", "key two", TufRepo::sigstoreCustom("CTFE", "Active"));
    world.publish();
    ScratchDir dir;
    const auto local = dir.path() / "root";

    {  // First run: everything comes from the mirror and is kept.
      auto client = TrustRootClient::open(net::Context::background(), world.options(local, t0));
      ASSERT_TRUE(client) << client.error().message();
      EXPECT_EQ(readNamed(*client, "rekor.pub").value_or("?"), "key one");
      EXPECT_EQ(readNamed(*client, "dir/ctfe.pub").value_or("?"), "key two");
      // Two targets were read but the timestamp was fetched once: opening the client brings the
      // metadata up to date, and reading targets does not repeat that.
      EXPECT_EQ(requestsTo(world, "/timestamp.json"), 1u);
      EXPECT_EQ(readFile(local / "targets" / "rekor.pub").value_or(""), "key one");
      EXPECT_EQ(readFile(local / "targets" / "dir" / "ctfe.pub").value_or(""), "key two");
    }
    // Drops the first run's requests, so that the check for an empty log below speaks of the
    // second run alone.
    world.server.clearLog();
    {  // Within the timestamp's life: no request at all, and the local copy
       // is only read.
      const auto before = folderFiles(local);
      // The offsets of 12 hours here and 2 days further down must lie on either side of the expiry
      // the fixture gives its first timestamp. Changing that default means changing these.
      auto client =
          TrustRootClient::open(net::Context::background(), world.options(local, t0 + std::chrono::hours(12)));
      ASSERT_TRUE(client) << client.error().message();
      EXPECT_EQ(readNamed(*client, "rekor.pub").value_or("?"), "key one");
      EXPECT_EQ(readNamed(*client, "dir/ctfe.pub").value_or("?"), "key two");
      EXPECT_TRUE(world.server.requests().empty());
      // The comparison includes the files of LevelDB itself. An ordinary opening of the database
      // already rewrites some of them, so the run must get by without one.
      EXPECT_EQ(folderFiles(local), before);
    }
    // The timestamp has expired: the client updates and picks up new targets.
    world.repo.setExpires("timestamp", t0 + std::chrono::days(10));
    // The name stays and the content changes, so the client has to notice that its cached "key
    // one" no longer fits the new metadata.
    world.repo.addTarget("rekor.pub", "key three", TufRepo::sigstoreCustom("Rekor", "Active"));
    world.publish();
    {
      // After two days the stored timestamp has expired, while the one just published runs until
      // day ten. Without that longer life the update itself would deliver an expired timestamp.
      auto client = TrustRootClient::open(net::Context::background(), world.options(local, t0 + std::chrono::days(2)));
      ASSERT_TRUE(client) << client.error().message();
      EXPECT_EQ(requestsTo(world, "/timestamp.json"), 1u);
      EXPECT_EQ(readNamed(*client, "rekor.pub").value_or("?"), "key three");
      EXPECT_EQ(readFile(local / "targets" / "rekor.pub").value_or(""), "key three");
    }
  }
}

TEST(TrustRootClient, TargetsMustMatchTheTrustedMetadata) {
  MirrorWorld world;
  world.repo.addTarget("rekor.pub", "the real key", TufRepo::sigstoreCustom("Rekor", "Active"));
  world.publish();
  ScratchDir dir;
  const auto local = dir.path() / "root";
  const auto cached = local / "targets" / "rekor.pub";

  // The trusted length is that of "the real key", 12 bytes. "the real key!" has 13 and "the real"
  // has 8, so both differ in length; "the fake key" also has 12 and can be caught by its hash
  // alone.
  struct Case {
    const char* name;
    std::string served;      // what the mirror answers for the target
    std::string cachedText;  // what the local copy holds before the run; empty: nothing
    bool ok;
  } cases[] = {
      {"longer on the mirror", "the real key!", "", false},
      {"same length, other bytes", "the fake key", "", false},
      {"shorter on the mirror", "the real", "", false},
      {"tampered local copy is replaced", "the real key", "the fake key", true},
      {"over-long local copy is replaced", "the real key", "the real key and more", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changes the bytes on the mirror but not the signed metadata. It is followed by sync and not
    // publish, because the metadata must go on describing "the real key".
    world.repo.setFile(world.repo.targetPath("rekor.pub"), c.served);
    world.sync();
    // Clears what the case before may have left. Removing a file that does not exist is no error
    // here, which the first case relies on.
    std::filesystem::remove(cached);
    if (!c.cachedText.empty()) {
      quillet::testing::writeFile(cached, c.cachedText);
    }
    // The cases share one local folder, so the metadata saved by the first is there for the later
    // ones and just the target's bytes vary.
    auto client = TrustRootClient::open(net::Context::background(), world.options(local));
    ASSERT_TRUE(client) << client.error().message();
    auto data = readNamed(*client, "rekor.pub");
    EXPECT_EQ(bool(data), c.ok) << (data ? *data : data.error().message());
    if (c.ok) {
      EXPECT_EQ(*data, "the real key");
      // The bad copy was not merely passed over: the good bytes from the mirror took its place on
      // disk.
      EXPECT_EQ(readFile(cached).value_or(""), "the real key");
    } else {
      // Bad bytes are never kept.
      EXPECT_EQ(readFile(cached).value_or("none"), c.cachedText.empty() ? "none" : c.cachedText);
    }
  }
}

TEST(TrustRootClient, UnsafeTargetNamesNeverReachTheDisk) {
  MirrorWorld world;
  world.repo.addTarget("rekor.pub", "key", TufRepo::sigstoreCustom("Rekor", "Active"));
  world.publish();
  ScratchDir dir;
  auto client = TrustRootClient::open(net::Context::background(), world.options(dir.path() / "root"));
  ASSERT_TRUE(client) << client.error().message();
  // A genuine entry with correct length and hashes. Only its name is changed below, so a refusal
  // can have no other cause.
  auto info = client->targetInfo("rekor.pub");
  ASSERT_TRUE(info);
  world.server.clearLog();
  for (const char* name : {"../escaped.pub", "/tmp/escaped.pub", "a/../../escaped.pub"}) {
    SCOPED_TRACE(name);
    TargetInfo evil = *info;
    evil.name = name;
    auto data = client->readTarget(evil);
    ASSERT_FALSE(data);
    EXPECT_THAT(data.error().message(), HasSubstr("unsafe target name"));
  }
  // The name is checked before anything is fetched: a refused target causes no request.
  EXPECT_TRUE(world.server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "escaped.pub"));
}

// The local copy never writes through a link: "targets" and every folder
// below it must be real directories (else a warning, and the targets are
// kept in memory); a link in a target's own place is replaced, not followed.
TEST(TrustRootClient, TargetsAreNeverWrittenThroughALink) {
  MirrorWorld world;
  world.repo.addTarget("rekor.pub", "key", TufRepo::sigstoreCustom("Rekor", "Active"));
  world.repo.addTarget("dir/ctfe.pub", "ct key", TufRepo::sigstoreCustom("CTFE", "Active"));
  world.publish();
  namespace fs = std::filesystem;
  // Builds the complete line, newline included. Comparing it with all the output of a run
  // therefore also proves that the warning appears just once.
  auto warning = [](const fs::path& folder) {
    return "**Warning** Cannot use the local TUF copy (open " + folder.string() +
           ": not a directory), keeping it in memory\n";
  };

  // The layouts are lambdas without captures, so they fit a plain function pointer; what they need
  // comes in as the two folders.
  struct Case {
    const char* name;
    const char* target;
    // Lays out the local copy; `outside` is a directory beyond it.
    void (*arrange)(const fs::path& local, const fs::path& outside);
    const char* badFolder;  // below the local copy; nullptr: no warning
  } cases[] = {
      {"targets is a link to a directory", "rekor.pub",
       [](const fs::path& local, const fs::path& outside) { fs::create_directory_symlink(outside, local / "targets"); },
       "targets"},
      {"targets is a file", "rekor.pub",
       [](const fs::path& local, const fs::path&) { std::ofstream(local / "targets") << "x"; }, "targets"},
      {"a folder below targets is a link", "dir/ctfe.pub",
       [](const fs::path& local, const fs::path& outside) {
         // "targets" itself is a real folder here, so the check has to reach the level below it to
         // find the link.
         fs::create_directories(local / "targets");
         fs::create_directory_symlink(outside, local / "targets" / "dir");
       },
       "targets/dir"},
      {"the target itself is a link", "rekor.pub",
       [](const fs::path& local, const fs::path& outside) {
         fs::create_directories(local / "targets");
         // The link points at a file that exists, so a write that followed it would overwrite
         // "untouched" and be noticed.
         fs::create_symlink(outside / "victim", local / "targets" / "rekor.pub");
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto local = dir.path() / "root";
    const auto outside = dir.path() / "outside";
    fs::create_directories(outside);
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the client runs.
    std::ofstream(outside / "victim") << "untouched";
    // Has to come before `arrange`: it creates the local folder into which the layouts put their
    // links and files.
    world.seed(local);
    c.arrange(local, outside);

    const std::string want = std::string(c.target) == "rekor.pub" ? "key" : "ct key";
    // The second run meets what the first one left. A bad folder is not repaired, so the warning
    // comes again; a replaced link is by then an ordinary cached file, and the run stays silent.
    for (int run = 0; run < 2; ++run) {
      ::testing::internal::CaptureStderr();
      auto client = TrustRootClient::open(net::Context::background(), world.options(local));
      ASSERT_TRUE(client) << client.error().message();
      auto data = readNamed(*client, c.target);
      EXPECT_EQ(data.value_or("?"), want);
      EXPECT_EQ(readNamed(*client, c.target).value_or("?"), want);  // kept for the run
      const std::string err = ::testing::internal::GetCapturedStderr();
      // The capture spans the opening and both reads, so a warning repeated by the second read
      // would make this comparison fail.
      EXPECT_EQ(err, c.badFolder == nullptr ? "" : warning(local / c.badFolder));
    }
    // Nothing went beyond the local copy.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().string());
    // The listing catches new files in the outside folder, and the next check catches a change to
    // the one that was there.
    EXPECT_EQ(names, std::vector<std::string>{"victim"});
    EXPECT_EQ(readFile(outside / "victim").value_or(""), "untouched");
    if (c.badFolder == nullptr) {
      // The link was replaced by the real file.
      EXPECT_FALSE(fs::is_symlink(local / "targets" / c.target));
      EXPECT_EQ(readFile(local / "targets" / c.target).value_or(""), want);
    }
  }
}

TEST(TrustRootClient, InMemoryWhenAskedOrWhenTheLocalCopyIsUnusable) {
  MirrorWorld world;
  world.repo.addTarget("rekor.pub", "key", TufRepo::sigstoreCustom("Rekor", "Active"));
  world.publish();
  ScratchDir dir;
  const auto readOnlyHome = dir.path() / "home";
  std::filesystem::create_directories(readOnlyHome);
  ::chmod(readOnlyHome.c_str(), 0500);
  // A privileged user may write in spite of mode 0500. Asking the system whether writing is
  // refused tells if the read-only case can mean anything in this run.
  const bool modesApply = ::access(readOnlyHome.c_str(), W_OK) != 0;
  const auto homeFile = dir.write("home-file", "not a directory");

  struct Case {
    const char* name;
    std::optional<std::filesystem::path> localDir;
    bool inMemory;
    std::string wantWarning;  // the one line; empty: no output
  } cases[] = {
      {"no cache asked", dir.path() / "nocache", true, ""},
      {"no home directory", std::nullopt, false,
       "**Warning** Cannot use the local TUF copy (no home directory), keeping it in memory\n"},
      {"read-only home", readOnlyHome / ".sigstore" / "root", false,
       "**Warning** Cannot use the local TUF copy (mkdir " + (readOnlyHome / ".sigstore" / "root").string() +
           ": permission denied), keeping it in memory\n"},
      // Also where file modes do not bind (privileged runs).
      {"home is a file", homeFile / ".sigstore" / "root", false,
       "**Warning** Cannot use the local TUF copy (mkdir " + (homeFile / ".sigstore" / "root").string() +
           ": not a directory), keeping it in memory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parent folder singles out the read-only row. The "home is a file" row still runs, since
    // no privilege turns a file into a directory.
    if (c.localDir && c.localDir->parent_path() == readOnlyHome / ".sigstore" && !modesApply) {
      continue;  // privileges that ignore file modes
    }
    for (int run = 0; run < 2; ++run) {
      // Cleared for each run, because the count of one timestamp request below is meant per run.
      world.server.clearLog();
      auto options = world.options(c.localDir);
      options.inMemory = c.inMemory;
      // Set for all rows, but it shows up only where there is no folder at all; the mkdir failures
      // report their own reason.
      options.noLocalCopyReason = "no home directory";
      ::testing::internal::CaptureStderr();
      auto client = TrustRootClient::open(net::Context::background(), options);
      const std::string err = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(client) << client.error().message();
      EXPECT_EQ(readNamed(*client, "rekor.pub").value_or("?"), "key");
      EXPECT_EQ(err, c.wantWarning);
      // Nothing was kept, so every run asks the mirror.
      EXPECT_EQ(requestsTo(world, "/timestamp.json"), 1u);
    }
    if (c.localDir) {
      // Also holds where the parent is a regular file: `exists` then answers false and does not
      // throw.
      EXPECT_FALSE(std::filesystem::exists(*c.localDir / "tuf.db"));
      EXPECT_FALSE(std::filesystem::exists(*c.localDir / "targets"));
    }
  }
}

// A copy that cannot be written (here: its database locked by another
// opener for the whole run) still holds the trusted root, fresh metadata and
// cached targets: an air-gapped machine verifies from it without a request,
// and nothing is ever written to it.
TEST(TrustRootClient, AReadOnlyLocalCopyIsUsedWithoutSaving) {
  const auto t0 = Clock::now();
  MirrorWorld world({.now = t0});
  world.repo.addTarget("rekor.pub", "key one", TufRepo::sigstoreCustom("Rekor", "Active"));
  world.repo.addTarget("ctfe.pub", "key two", TufRepo::sigstoreCustom("CTFE", "Active"));
  world.publish();
  ScratchDir dir;
  const auto local = dir.path() / "root";
  // The temporary folder is moved inside the scratch directory, so that copies made of the locked
  // database can be looked for at the end.
  const auto scratchTmp = dir.path() / "tmp";
  std::filesystem::create_directories(scratchTmp);
  ScopedEnv env({{"TMPDIR", scratchTmp.string()}});
  {  // The copy as prepared on a connected machine: only rekor.pub cached.
    // The client lives in its own block, so whatever it has open is released before the test takes
    // the database's lock.
    auto client = TrustRootClient::open(net::Context::background(), world.options(local, t0));
    ASSERT_TRUE(client) << client.error().message();
    ASSERT_EQ(readNamed(*client, "rekor.pub").value_or("?"), "key one");
  }
  // Default options do not create a database, so this opening also confirms that the first client
  // really left one behind.
  leveldb::Options dbOptions;
  leveldb::DB* raw = nullptr;
  ASSERT_TRUE(leveldb::DB::Open(dbOptions, (local / "tuf.db").string(), &raw).ok());
  // Owns the raw pointer, and with it the lock, until the reset further down. Both clients opened
  // in between meet a busy database.
  std::unique_ptr<leveldb::DB> holder(raw);
  // What the copy holds: its targets, and the metadata in its database.
  auto held = [&] {
    auto files = folderFiles(local / "targets");
    // The test itself holds the lock, so it too has to read through a copy.
    auto db = LevelDbMetadataStore::readCopy(local / "tuf.db");
    EXPECT_TRUE(db);
    for (const char* name : {"root.json", "timestamp.json", "snapshot.json", "targets.json"}) {
      // A missing entry becomes "absent" and a failed copy "?", so the two cannot be mistaken for
      // each other in the comparison.
      files[name] = db ? (*db)->get(name).value_or("absent") : "?";
    }
    return files;
  };
  const auto before = held();
  // Stops after LevelDB's "lock ", because the rest of its message depends on the path and the
  // system.
  const std::string wantHead =
      "**Warning** The local TUF copy is read-only (opening " + (local / "tuf.db").string() + ": IO error: lock ";
  auto openLocked = [&](Clock::time_point now, std::string& err) {
    auto options = world.options(local, now);
    // Keeps the wait short: the lock is not released during these runs, so each opening waits in
    // vain.
    options.busyWait = std::chrono::milliseconds(50);
    ::testing::internal::CaptureStderr();
    // Only the opening is captured. The output goes back through `err`, which leaves the return
    // value free for the client, used after the capture has ended.
    auto client = TrustRootClient::open(net::Context::background(), options);
    err = ::testing::internal::GetCapturedStderr();
    return client;
  };

  world.server.clearLog();
  {  // Fresh timestamp: the local root, metadata and cached target, no request.
    std::string err;
    // Twelve hours in, the stored timestamp is still valid, so the copied metadata can serve
    // without the mirror.
    auto client = openLocked(t0 + std::chrono::hours(12), err);
    ASSERT_TRUE(client) << client.error().message();
    EXPECT_THAT(err, ::testing::StartsWith(wantHead));
    EXPECT_THAT(err, ::testing::EndsWith("), using it without saving\n"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(readNamed(*client, "rekor.pub").value_or("?"), "key one");
    EXPECT_TRUE(world.server.requests().empty());
    // A target not cached is downloaded, and kept in memory only.
    EXPECT_EQ(readNamed(*client, "ctfe.pub").value_or("?"), "key two");
    EXPECT_EQ(readNamed(*client, "ctfe.pub").value_or("?"), "key two");
    // One request in all: rekor.pub came from the cache, the first read of ctfe.pub was downloaded
    // and the second came from memory.
    EXPECT_EQ(world.server.requests().size(), 1u);
  }
  // An expired timestamp still needs the mirror; the update stays in memory.
  world.repo.setExpires("timestamp", t0 + std::chrono::days(10));
  world.repo.addTarget("rekor.pub", "key three", TufRepo::sigstoreCustom("Rekor", "Active"));
  world.publish();
  world.server.clearLog();
  {
    std::string err;
    // At two days the stored timestamp has expired and the newly published one has not, so the
    // client must fetch the update although it cannot save it.
    auto client = openLocked(t0 + std::chrono::days(2), err);
    ASSERT_TRUE(client) << client.error().message();
    EXPECT_THAT(err, ::testing::StartsWith(wantHead));
    EXPECT_EQ(requestsTo(world, "/timestamp.json"), 1u);
    EXPECT_EQ(readNamed(*client, "rekor.pub").value_or("?"), "key three");
  }
  // Covers both runs: neither the downloaded ctfe.pub nor the newer metadata and rekor.pub reached
  // the copy.
  EXPECT_EQ(held(), before);
  EXPECT_TRUE(std::filesystem::is_empty(scratchTmp));  // the private copies are gone

  // A database that cannot be read either: the copy is not used, as before.
  holder.reset();
  const auto broken = dir.path() / "broken";
  std::filesystem::create_directories(broken / "targets");
  // LevelDB keeps a database in a folder, so a plain file of that name cannot be opened or copied
  // as one.
  quillet::testing::writeFile(broken / "tuf.db", "not a database");
  // This is exactly the content the current metadata asks for. The request counted below therefore
  // shows that the cached target was ignored because of the broken database, not because it was
  // out of date.
  quillet::testing::writeFile(broken / "targets" / "rekor.pub", "key three");
  world.server.clearLog();
  std::string err;
  auto options = world.options(broken, t0 + std::chrono::days(2));
  ::testing::internal::CaptureStderr();
  auto client = TrustRootClient::open(net::Context::background(), options);
  err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(client) << client.error().message();
  EXPECT_THAT(
      err, ::testing::StartsWith("**Warning** Cannot use the local TUF copy (opening " + (broken / "tuf.db").string()));
  EXPECT_THAT(err, ::testing::EndsWith("), keeping it in memory\n"));
  EXPECT_EQ(readNamed(*client, "rekor.pub").value_or("?"), "key three");
  // The path comes from the repository, since the name served for a target depends on the naming
  // scheme in use.
  EXPECT_EQ(requestsTo(world, "/" + world.repo.targetPath("rekor.pub")), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(scratchTmp));
}

TEST(TrustRootClient, OptionsFromTheEnvironment) {
  // An absent value stands for a variable that is not set, "" for one set to nothing; the rows
  // expect the same result for both. TUF_ROOT wins over HOME, and HOME gives
  // "/home/u/.sigstore/root". Of the values tried for SIGSTORE_NO_CACHE, "1", "t", "T", "TRUE",
  // "true" and "True" switch the cache off; "yes", "tRUE" and " true" do not.
  struct Case {
    std::optional<std::string> tufRoot, home, noCache;
    std::optional<std::string> wantDir;
    bool wantInMemory;
  } cases[] = {
      {"/x/tuf", "/home/u", std::nullopt, "/x/tuf", false},
      {std::nullopt, "/home/u", std::nullopt, "/home/u/.sigstore/root", false},
      {"", "/home/u", "", "/home/u/.sigstore/root", false},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {std::nullopt, "", "1", std::nullopt, true},
      {"/x", std::nullopt, "t", "/x", true},
      {"/x", std::nullopt, "T", "/x", true},
      {"/x", std::nullopt, "TRUE", "/x", true},
      {"/x", std::nullopt, "true", "/x", true},
      {"/x", std::nullopt, "True", "/x", true},
      {"/x", std::nullopt, "yes", "/x", false},
      {"/x", std::nullopt, "tRUE", "/x", false},
      {"/x", std::nullopt, "0", "/x", false},
      {"/x", std::nullopt, " true", "/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noCache.value_or("-") + " " + c.tufRoot.value_or("-") + " " + c.home.value_or("-"));
    // Each row states all three variables, so the settings of the machine running the tests do not
    // decide the outcome.
    ScopedEnv env({{"TUF_ROOT", c.tufRoot}, {"HOME", c.home}, {"SIGSTORE_NO_CACHE", c.noCache}});
    const auto options = TrustRootOptions::fromEnvironment();
    // The path is turned into an optional string so that a missing folder and its text can be
    // compared in one step.
    EXPECT_EQ(options.localDir ? std::optional<std::string>(options.localDir->string()) : std::nullopt, c.wantDir);
    EXPECT_EQ(options.inMemory, c.wantInMemory);
    // Without a folder there must be a reason, as the client prints it in the warning about
    // keeping the copy in memory.
    if (!c.wantDir) {
      EXPECT_FALSE(options.noLocalCopyReason.empty());
    }
  }
}

TEST(TrustRootClient, MirrorAddresses) {
  struct Case {
    const char* mirror;
    const char* wantMetadata;  // nullptr: refused
    const char* wantError = "";
  } cases[] = {
      {"https://tuf.example", "https://tuf.example"},
      {"https://tuf.example/", "https://tuf.example"},
      {"http://127.0.0.1:8080/repo/", "http://127.0.0.1:8080/repo"},
      {"gs://my-bucket", "https://storage.googleapis.com/my-bucket"},
      {"gs://my-bucket/", "https://storage.googleapis.com/my-bucket"},
      {"gs://my-bucket/some/prefix", "https://storage.googleapis.com/my-bucket/some/prefix"},
      {"gs://my-bucket/a prefix", "https://storage.googleapis.com/my-bucket/a%20prefix"},
      {"gs://my-bucket/../other", nullptr, "unsupported mirror gs://my-bucket/../other: invalid bucket or prefix"},
      {"gs://my-bucket//p", nullptr, "unsupported mirror gs://my-bucket//p: invalid bucket or prefix"},
      {"gs://", nullptr, "unsupported mirror gs://: invalid bucket or prefix"},
      {"gs://Bad_Bucket", nullptr, "unsupported mirror gs://Bad_Bucket: invalid bucket or prefix"},
      {"ftp://tuf.example", nullptr, "unsupported mirror ftp://tuf.example: want an http(s) or gs:// address"},
      {"file:///etc", nullptr, "unsupported mirror file:///etc: want an http(s) or gs:// address"},
      {"https://", nullptr, "unsupported mirror https://"},
      {"https://user@tuf.example", nullptr, "unsupported mirror https://user@tuf.example"},
      {"https://tuf.example/?q", nullptr, "unsupported mirror https://tuf.example/?q"},
      {"tuf.example", nullptr, "unsupported mirror tuf.example: want an http(s) or gs:// address"},
      {"", nullptr, "unsupported mirror : want an http(s) or gs:// address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mirror);
    auto urls = mirrorUrls(c.mirror);
    // A null expectation marks a refusal. The whole message is compared, because it has to repeat
    // the address as it was configured.
    if (c.wantMetadata == nullptr) {
      ASSERT_FALSE(urls);
      EXPECT_EQ(urls.error().message(), c.wantError);
      continue;
    }
    ASSERT_TRUE(urls) << urls.error().message();
    EXPECT_EQ(urls->metadata, c.wantMetadata);
    EXPECT_EQ(urls->targets, std::string(c.wantMetadata) + "/targets");
  }
  // Other keys beside "mirror" are ignored.
  EXPECT_EQ(mirrorFromRemoteJson(R"({"mirror":"gs://b-1/p","other":1})").value_or(""), "gs://b-1/p");
  // In turn: no text, an array instead of an object, no "mirror" key, a number as its value, and
  // JSON that breaks off.
  for (const char* bad : {"", "[]", "{}", R"({"mirror":1})", "{\"mirror\":"}) {
    EXPECT_FALSE(mirrorFromRemoteJson(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillet::trust

namespace quillet::trust {
namespace {

// A mirror that has nothing: the shipped root must stand on its own.
class NoRemote : public Remote {
 public:
  // An empty optional is a successful answer saying that the mirror has no such file, not an
  // error. The updater can then take it that no newer root exists.
  Result<std::optional<std::string>> fetchMetadata(const std::string&, size_t) override { return std::nullopt; }
  // A target has no such "not there" answer, so asking for one is a failure.
  Result<std::string> fetchTarget(const std::string& path, size_t) override { return fail("no target " + path); }
};

TEST(ShippedRoot, IsTheRecordedRootAndLoadsAsTrustAnchor) {
  const std::string_view root = shippedRootMetadata();
  // Pins the exact bytes: replacing the shipped root means changing this digest and the recorded
  // file together.
  EXPECT_EQ(hex::encode(crypto::sha256(asBytes(root))),
            "27aea7e372aa7864065174f0661784fcf8b0e28b1dbfebeada31a0f1fb19167f");
  EXPECT_EQ(root, testing::readVector("tuf/repository/16.root.json"));
  NoRemote remote;
  // Starts empty, so no root or metadata from an earlier run can help the shipped one.
  MemoryMetadataStore store;
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so month 7 is August. The moment is fixed and not
  // read from the clock, so the result does not change as time passes.
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 7;
  tm.tm_mday = 24;
  // timegm reads the fields as UTC, whereas mktime would make the moment depend on the machine's
  // time zone.
  const auto now = Updater::Clock::from_time_t(::timegm(&tm));
  auto updater = Updater::create(std::string(root), remote, store, now);
  EXPECT_TRUE(updater) << updater.error().message();
}

}  // namespace
}  // namespace quillet::trust
