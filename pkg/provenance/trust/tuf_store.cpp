#include "pkg/provenance/trust/tuf_store.h"

#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/write_batch.h>

#include <cstdarg>
#include <thread>

#include "pkg/provenance/sys/output.h"
#include "pkg/provenance/trust/local_files.h"

namespace quillet::trust {
namespace {

// LevelDB reports a lock held elsewhere as an I/O error "lock <file>: ...";
// a lock file it cannot create reads "<file>: ..." instead and is final.
bool isBusy(const leveldb::Status& status) {
  return status.IsIOError() && status.ToString().find("lock ") != std::string::npos;
}

// LevelDB's diagnostics, which nobody reads: without a logger of its own
// the database moves its "LOG" file aside and writes a new one on every open.
class DiscardingLogger : public leveldb::Logger {
 public:
  void Logv(const char* /*format*/, std::va_list /*ap*/) override {}
};

// An open database and the logger it writes to, which outlives it.
struct OpenDb {
  std::unique_ptr<DiscardingLogger> logger;
  std::unique_ptr<leveldb::DB> db;  // declared last: closed first

  leveldb::DB* operator->() const { return db.get(); }
  leveldb::DB& operator*() const { return *db; }
};

// Opens the database, waiting out another opener for up to `busyWait`;
// creates a missing one when `create`.
Result<OpenDb> openDb(const std::filesystem::path& dir, std::chrono::milliseconds busyWait, bool create = true) {
  constexpr std::chrono::milliseconds kPause{25};
  OpenDb opened{std::make_unique<DiscardingLogger>(), nullptr};
  leveldb::Options options;
  options.create_if_missing = create;
  // Goes on with the existing log and manifest instead of writing the log
  // into a new table and a new manifest on every open: a warm run, which
  // only reads, then writes nothing.
  options.reuse_logs = true;
  options.info_log = opened.logger.get();
  const auto giveUp = std::chrono::steady_clock::now() + busyWait;
  while (true) {
    leveldb::DB* raw = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, dir.string(), &raw);
    if (status.ok()) {
      opened.db.reset(raw);
      return opened;
    }
    if (!isBusy(status) || std::chrono::steady_clock::now() >= giveUp) {
      return fail(errorf("opening %s: %s", dir.string(), status.ToString()));
    }
    std::this_thread::sleep_for(kPause);
  }
}

// Every key and value of the database; `dir` names it in the error.
Result<std::map<std::string, std::string>> readAll(leveldb::DB& db, const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  leveldb::ReadOptions read;
  read.verify_checksums = true;
  std::unique_ptr<leveldb::Iterator> it(db.NewIterator(read));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    files.emplace(it->key().ToString(), it->value().ToString());
  }
  if (!it->status().ok()) {
    return fail(errorf("reading %s: %s", dir.string(), it->status().ToString()));
  }
  return files;
}

}  // namespace

std::optional<std::string> MemoryMetadataStore::get(const std::string& name) {
  const auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

Status MemoryMetadataStore::put(const std::map<std::string, std::string>& files) {
  for (const auto& [name, data] : files) files_.insert_or_assign(name, data);
  return {};
}

Result<std::unique_ptr<LevelDbMetadataStore>> LevelDbMetadataStore::open(std::filesystem::path dir,
                                                                         std::chrono::milliseconds busyWait) {
  auto db = openDb(dir, busyWait);
  if (!db) return fail(db.error());
  auto files = readAll(**db, dir);
  if (!files) return fail(files.error());
  return std::unique_ptr<LevelDbMetadataStore>(new LevelDbMetadataStore(std::move(dir), busyWait, std::move(*files)));
}

Result<std::unique_ptr<MemoryMetadataStore>> LevelDbMetadataStore::readCopy(const std::filesystem::path& dir) {
  auto scratch = TemporaryDirectory::create();
  if (!scratch) return fail(scratch.error());
  const std::filesystem::path copy = scratch->path() / "tuf.db";
  if (auto st = makeDirectories(copy); !st) return fail(st.error());
  if (auto st = copyRegularFiles(dir, copy); !st) return fail(st.error());
  // The copy is private: nobody else holds its lock.
  auto db = openDb(copy, std::chrono::milliseconds(0), /*create=*/false);
  if (!db) return fail(errorf("opening a copy of %s: %w", dir.string(), db.error()));
  auto files = readAll(**db, dir);
  if (!files) return fail(files.error());
  return std::make_unique<MemoryMetadataStore>(std::move(*files));
}

std::optional<std::string> LevelDbMetadataStore::get(const std::string& name) { return memory_.get(name); }

Status LevelDbMetadataStore::write(const std::map<std::string, std::string>& files, std::chrono::milliseconds wait) {
  auto db = openDb(dir_, wait);
  if (!db) return fail(db.error());
  leveldb::WriteBatch batch;
  for (const auto& [name, data] : files) batch.Put(name, data);
  leveldb::WriteOptions options;
  options.sync = true;
  const leveldb::Status status = (*db)->Write(options, &batch);
  if (!status.ok()) return fail(errorf("writing %s: %s", dir_.string(), status.ToString()));
  return {};
}

Status LevelDbMetadataStore::put(const std::map<std::string, std::string>& files) {
  if (auto st = memory_.put(files); !st) return st;
  if (!persistent_) return {};
  if (auto written = write(files, busyWait_); !written) {
    persistent_ = false;
    sys::writeStderr(terminal::format("**Warning** Cannot update the local TUF metadata (%s), keeping it in memory\n",
                                      written.error().message()));
  }
  return {};
}

bool LevelDbMetadataStore::putIfFree(const std::map<std::string, std::string>& files) {
  if (!memory_.put(files)) return false;
  return persistent_ && write(files, std::chrono::milliseconds(0));
}

}  // namespace quillet::trust
