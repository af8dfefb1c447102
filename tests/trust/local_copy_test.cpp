// The local copy: metadata in LevelDB shared between processes, target names
// that must stay inside "targets/", atomic file replacement.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "pkg/provenance/trust/local_files.h"
#include "pkg/provenance/trust/trust_root_client.h"
#include "pkg/provenance/trust/tuf_store.h"
#include "tests/support/files.h"
#include "tests/trust/trust_fixtures.h"

namespace quillet::trust {
namespace {

using ::testing::HasSubstr;
using testing::ScratchDir;

// Opens the database directly with LevelDB, bypassing the store class, so that a test can look at
// raw keys or keep others out. LevelDB locks a database for as long as its DB object lives, so the
// returned pointer doubles as the lock: resetting it or leaving its scope frees the database. A
// failed open gives null, so callers assert the pointer before using it.
std::unique_ptr<leveldb::DB> openRaw(const std::filesystem::path& dir) {
  leveldb::Options options;
  // LevelDB refuses a missing database by default. WaitsForABusyDatabase opens the path here
  // before any store has used it, so it needs this option.
  options.create_if_missing = true;
  leveldb::DB* db = nullptr;
  if (!leveldb::DB::Open(options, dir.string(), &db).ok()) return nullptr;
  return std::unique_ptr<leveldb::DB>(db);
}

TEST(LevelDbMetadataStore, KeepsOneKeyPerFileNameAcrossOpenings) {
  ScratchDir dir;
  const auto db = dir.path() / "tuf.db";
  {
    auto store = LevelDbMetadataStore::open(db);
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_FALSE((*store)->get("root.json"));
    // Each put takes a batch of names and texts. The next one names timestamp.json alone, and
    // root.json has to survive it: a put merges by key and does not replace the whole set.
    ASSERT_TRUE((*store)->put({{"root.json", "{\"r\":1}"}, {"timestamp.json", "{\"t\":1}"}}));
    ASSERT_TRUE((*store)->put({{"timestamp.json", "{\"t\":2}"}}));
    EXPECT_EQ((*store)->get("timestamp.json"), "{\"t\":2}");
  }
  // Another tool reading the same database sees the raw JSON under the file name.
  {
    // The raw handle must be gone before the store opens the database again below, hence the
    // block. Left open, it would still hold the lock.
    auto raw = openRaw(db);
    ASSERT_TRUE(raw);
    std::string value;
    ASSERT_TRUE(raw->Get(leveldb::ReadOptions(), "root.json", &value).ok());
    EXPECT_EQ(value, "{\"r\":1}");
    // Written without the store, then read through it at the end: a key needs no marker or index
    // entry from the store to be found.
    ASSERT_TRUE(raw->Put(leveldb::WriteOptions(), "snapshot.json", "{\"s\":1}").ok());
  }
  auto again = LevelDbMetadataStore::open(db);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ((*again)->get("root.json"), "{\"r\":1}");
  EXPECT_EQ((*again)->get("timestamp.json"), "{\"t\":2}");
  EXPECT_EQ((*again)->get("snapshot.json"), "{\"s\":1}");
}

TEST(LevelDbMetadataStore, WaitsForABusyDatabase) {
  ScratchDir dir;
  const auto db = dir.path() / "tuf.db";
  auto holder = openRaw(db);
  ASSERT_TRUE(holder);
  // The holder is released after 150 ms, far inside the 20 s that open may wait. The main thread
  // does not touch `holder` until the join, so the two threads never use it at once.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    holder.reset();
  });
  // The 20 s are an upper bound, not a delay. They are generous so that a slow machine does not
  // turn the wait into a failure.
  auto store = LevelDbMetadataStore::open(db, std::chrono::seconds(20));
  // Joined before the assertion: ASSERT_TRUE returns from the test on failure, and destroying a
  // thread that is still joinable ends the whole process.
  releaser.join();
  ASSERT_TRUE(store) << store.error().message();
}

TEST(LevelDbMetadataStore, StaysBusyThenFailsOrCarriesOnInMemory) {
  ScratchDir dir;
  const auto db = dir.path() / "tuf.db";
  // Opened while the database is free and kept alive. That openRaw succeeds next shows that a
  // living store does not hold LevelDB's lock between calls.
  auto store = LevelDbMetadataStore::open(db, std::chrono::milliseconds(50));
  ASSERT_TRUE(store);
  auto holder = openRaw(db);
  ASSERT_TRUE(holder);

  // Opening gives up after the wait...
  auto busy = LevelDbMetadataStore::open(db, std::chrono::milliseconds(50));
  ASSERT_FALSE(busy);
  EXPECT_THAT(busy.error().message(), HasSubstr("lock"));

  // ... and a write that cannot be made is kept in memory, announced once.
  ::testing::internal::CaptureStderr();
  // Both puts report success although nothing reaches the disk; the warning on stderr is the sole
  // sign of it.
  EXPECT_TRUE((*store)->put({{"timestamp.json", "a"}}));
  EXPECT_TRUE((*store)->put({{"timestamp.json", "b"}}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::StartsWith("**Warning** Cannot update the local TUF metadata ("));
  // The first newline is also the last character, so the two puts together printed exactly one
  // line.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_EQ((*store)->get("timestamp.json"), "b");
  holder.reset();
  auto reopened = LevelDbMetadataStore::open(db);
  ASSERT_TRUE(reopened);
  // The value lived in the first store's memory, so a new opening does not find it even though the
  // database is free again.
  EXPECT_FALSE((*reopened)->get("timestamp.json"));
}

// What is only a saving for later runs is written when the database is free,
// and otherwise kept for this run alone, without waiting out the busy
// database and without a word.
TEST(LevelDbMetadataStore, ASavingIsWrittenOnlyWhenTheDatabaseIsFree) {
  ScratchDir dir;
  const auto db = dir.path() / "tuf.db";
  // The ten minutes make a mistake obvious: a putIfFree that waited like put would stall the test
  // here instead of returning at once.
  auto store = LevelDbMetadataStore::open(db, std::chrono::minutes(10));
  ASSERT_TRUE(store);
  auto holder = openRaw(db);
  ASSERT_TRUE(holder);
  ::testing::internal::CaptureStderr();
  // False means "not saved", not "lost": the same store still answers with the value below.
  EXPECT_FALSE((*store)->putIfFree({{"saving", "a"}}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ((*store)->get("saving"), "a");

  holder.reset();
  // The same store writes to disk again once the lock is gone, so one refused saving does not
  // leave it in memory-only mode. The second opening proves that "b" arrived there.
  EXPECT_TRUE((*store)->putIfFree({{"saving", "b"}}));
  auto reopened = LevelDbMetadataStore::open(db);
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->get("saving"), "b");
}

TEST(LevelDbMetadataStore, ReadsACopyWithoutTouchingTheDatabase) {
  ScratchDir dir;
  const auto db = dir.path() / "tuf.db";
  {
    auto store = LevelDbMetadataStore::open(db);
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->put({{"root.json", "{\"r\":1}"}}));
  }
  // With the lock held, an ordinary open would wait and then fail, so the success of readCopy
  // shows that it does not need the lock.
  auto holder = openRaw(db);  // the lock is taken elsewhere
  ASSERT_TRUE(holder);
  auto copy = LevelDbMetadataStore::readCopy(db);
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ((*copy)->get("root.json"), "{\"r\":1}");
  // A missing database is not created.
  EXPECT_FALSE(LevelDbMetadataStore::readCopy(dir.path() / "absent"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

TEST(LocalFiles, CopyRegularFilesFollowsNoLink) {
  ScratchDir dir;
  const auto from = dir.path() / "from";
  const auto to = dir.path() / "to";
  // "sub" is a real but empty folder. It is missing from the expected names too, so folders are
  // skipped along with links.
  std::filesystem::create_directories(from / "sub");
  std::filesystem::create_directories(to);
  dir.write("from/CURRENT", "MANIFEST-1\n");
  const auto secret = dir.write("secret", "not for copying");
  std::filesystem::create_symlink(secret, from / "LOG");
  // This link leads back to the parent of both folders; a copy that followed it would pull in the
  // secret and the source itself.
  std::filesystem::create_symlink(dir.path(), from / "up");
  ASSERT_TRUE(copyRegularFiles(from, to));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(to)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"CURRENT"});
  EXPECT_EQ(readFile(to / "CURRENT").value_or(""), "MANIFEST-1\n");
  // A missing source is an error, so a caller can tell it from an empty folder.
  EXPECT_FALSE(copyRegularFiles(dir.path() / "absent", to));
}

TEST(TargetNames, OnlySafeRelativePathsPass) {
  // One byte over the limit: the table accepts 1024 bytes and refuses 1025.
  const std::string longName(1025, 'a');
  // The name is a std::string because one row holds a NUL byte and gives its length, 10 (5 + 1 +
  // 4). As a C string it would end at "rekor" and pass as a harmless name.
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"rekor.pub", true},
      {"dir/sub/ctfe.pub", true},
      {"..hidden.pub", true},  // a dot prefix is no parent reference
      {"keys..pub", true},
      {std::string(1024, 'a'), true},
      {"", false},
      {"/etc/passwd", false},
      {"..", false},
      {"../rekor.pub", false},
      {"dir/../../rekor.pub", false},
      {"dir/..", false},
      {"./rekor.pub", false},
      {"dir//rekor.pub", false},
      {"dir/", false},
      {"..\\rekor.pub", false},
      {"dir\\rekor.pub", false},
      {std::string("rekor\0.pub", 10), false},
      {"rekor\n.pub", false},
      {"rekor\x7f.pub", false},
      {longName, false},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters so that the names of over a thousand bytes do not flood the output.
    SCOPED_TRACE(c.name.substr(0, 40));
    auto st = checkTargetName(c.name);
    EXPECT_EQ(bool(st), c.ok);
    // The message is looked at only after a real refusal; a wrongly accepted name has already
    // failed the line above and has no error to read.
    if (!c.ok && !st) {
      EXPECT_THAT(st.error().message(), HasSubstr("unsafe target name \""));
    }
  }
}

TEST(LocalFiles, WholeFileReaderBoundsAndErrors) {
  ScratchDir dir;
  const auto file = dir.path() / "five";
  quillet::testing::writeFile(file, "12345");
  quillet::testing::writeFile(dir.path() / "empty", "");
  const std::string big(200000, 'x');  // more than one read of an unknown size
  quillet::testing::writeFile(dir.path() / "big", big);
  // The bound is inclusive: five bytes pass with a bound of 5, and the table below shows them
  // refused with 4. The "-" fallback keeps a failed read apart from an empty file.
  EXPECT_EQ(readFile(file, 5).value_or("-"), "12345");  // exactly the bound
  EXPECT_EQ(readFile(file).value_or("-"), "12345");
  EXPECT_EQ(readFile(dir.path() / "empty", 0).value_or("-"), "");
  EXPECT_EQ(readFile(dir.path() / "big").value_or("-"), big);
  EXPECT_EQ(readFile("/dev/null").value_or("-"), "");
  // The messages name the step that failed. A missing file fails at "open", while a directory
  // opens and fails at "read", as does a file beyond its bound.
  struct Case {
    std::filesystem::path path;
    size_t maxBytes;
    std::string want;
  } cases[] = {
      {file, 4, "read " + file.string() + ": file too large"},
      {dir.path() / "big", 100000, "read " + (dir.path() / "big").string() + ": file too large"},
      {dir.path(), 5, "read " + dir.path().string() + ": is a directory"},
      {dir.path() / "absent", 5, "open " + (dir.path() / "absent").string() + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    auto got = readFile(c.path, c.maxBytes);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(LocalFiles, PlainRelativePaths) {
  for (const char* ok : {"a", "a/b", "..a/b..", ".x", "a/.b/c"}) EXPECT_TRUE(isPlainRelativePath(ok)) << ok;
  // A path passes when each part between slashes is non-empty and is not exactly "." or "..". So
  // "a//b" and "a/" fail for an empty part, while "..a/b.." passes because its dots belong to
  // longer names.
  for (const char* bad : {"", "/", "/a", "a/", "a//b", ".", "..", "a/./b", "a/../b", "../a", "a/.."}) {
    EXPECT_FALSE(isPlainRelativePath(bad)) << bad;
  }
}

TEST(LocalFiles, AtomicWriteReplacesOrLeavesEverythingAsItWas) {
  ScratchDir dir;
  const auto file = dir.path() / "t.pub";
  ASSERT_TRUE(internal::writeFileAtomic(file, "first"));
  ASSERT_TRUE(internal::writeFileAtomic(file, "second"));
  EXPECT_EQ(readFile(file).value_or(""), "second");
  EXPECT_FALSE(readFile(file, 5));  // longer than the bound
  // The final rename fails (a directory is in the way): no temporary file stays.
  const auto blocked = dir.path() / "blocked";
  // The folder is given content so that it cannot be replaced by a rename, and so that the check
  // below can see that it was left whole.
  std::filesystem::create_directories(blocked / "inside");
  EXPECT_FALSE(internal::writeFileAtomic(blocked, "third"));
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // The full listing also covers the two successful writes: neither they nor the failed one left a
  // temporary file.
  EXPECT_EQ(names, (std::vector<std::string>{"blocked", "t.pub"}));
  // A missing directory fails cleanly.
  EXPECT_FALSE(internal::writeFileAtomic(dir.path() / "absent" / "t.pub", "x"));
}

// A run killed while writing a target leaves its temporary file; the next
// write of that target clears it, but not one another writer still holds,
// nor the files of other names.
TEST(LocalFiles, NextWriteRemovesStaleTemporaryFiles) {
  ScratchDir dir;
  const auto folder = dir.path() / "targets" / "sub";
  std::filesystem::create_directories(folder);
  // Only the first two names have the full shape: a dot, the target's name, ".tmp-" and twelve hex
  // digits. The others each miss one point: "held00000000" has twelve characters but not all hex,
  // "0123" is too short, one belongs to other.pub and one lacks the leading dot.
  for (const char* name : {".k.pub.tmp-0123456789ab", ".k.pub.tmp-ffffffffffff", ".k.pub.tmp-held00000000",
                           ".k.pub.tmp-0123", ".other.pub.tmp-0123456789ab", "k.pub.tmp-0123456789ab"}) {
    dir.write(std::string("targets/sub/") + name, "half");
  }
  // Another writer at work: its file is locked.
  dir.write("targets/sub/.k.pub.tmp-aaaaaaaaaaaa", "busy");
  // The lock belongs to this open descriptor, so it has to stay open until the write is done.
  // Read-only access is enough for flock.
  const int busy = ::open((folder / ".k.pub.tmp-aaaaaaaaaaaa").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);

  ASSERT_TRUE(writeFileBelow(dir.path() / "targets", "sub/k.pub", "key"));
  ::close(busy);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Byte order puts the dotted names first. The locked file is still there, and of the unlocked
  // ones just the two with the full shape are gone.
  EXPECT_EQ(names, (std::vector<std::string>{".k.pub.tmp-0123", ".k.pub.tmp-aaaaaaaaaaaa", ".k.pub.tmp-held00000000",
                                             ".other.pub.tmp-0123456789ab", "k.pub", "k.pub.tmp-0123456789ab"}));
  EXPECT_EQ(readFile(folder / "k.pub").value_or(""), "key");
}

}  // namespace
}  // namespace quillet::trust
