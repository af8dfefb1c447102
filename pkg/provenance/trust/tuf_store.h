// Where the trust-root client keeps TUF metadata: in memory, or in the
// LevelDB database "tuf.db" of the local copy (one key per metadata file
// name, e.g. "root.json", the value the raw JSON as received), which other
// tools sharing the copy can read too.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/trust/tuf_updater.h"

namespace quillet::trust {

// Metadata kept for the life of the object only.
class MemoryMetadataStore : public MetadataStore {
 public:
  MemoryMetadataStore() = default;
  explicit MemoryMetadataStore(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::string> get(const std::string& name) override;
  Status put(const std::map<std::string, std::string>& files) override;

 private:
  std::map<std::string, std::string> files_;
};

// Metadata in a LevelDB database. The database is opened only for the moment
// of a read or a write, so that several processes can share it: LevelDB
// admits one opener at a time, and a busy database is retried for a short
// while.
//
// Every value is read once when the store is opened and served from memory
// afterwards. `put` writes one batch, synced to disk, so a crash keeps either
// all of it or none. When a write cannot be made (the database stays busy, the
// disk is full) the store writes one "**Warning**" line and carries on in
// memory: the update in hand is valid, only the next run will repeat it.
class LevelDbMetadataStore : public MetadataStore {
 public:
  // How long a busy database is waited for, in total.
  static constexpr std::chrono::milliseconds kBusyWait{3000};

  // Opens (creating when missing) the database directory `dir` and reads
  // every value. Fails when the database cannot be opened or read, a busy
  // database included once `busyWait` has passed (the same wait applies to
  // every later write).
  static Result<std::unique_ptr<LevelDbMetadataStore>> open(std::filesystem::path dir,
                                                            std::chrono::milliseconds busyWait = kBusyWait);

  // Every value of the database directory `dir` without opening it there,
  // for a copy that cannot be written or locked (a read-only mount, a lock
  // held elsewhere): the folder's regular files are copied (links not
  // followed) into a private temporary directory, which is read and removed.
  // The store returned keeps later writes in memory only. Fails when the
  // folder cannot be copied or the copy is no readable database (a missing
  // one included: nothing is created).
  static Result<std::unique_ptr<MemoryMetadataStore>> readCopy(const std::filesystem::path& dir);

  std::optional<std::string> get(const std::string& name) override;
  Status put(const std::map<std::string, std::string>& files) override;
  // Writes only when the database can be opened at once; no warning.
  bool putIfFree(const std::map<std::string, std::string>& files) override;

 private:
  // Writes `files` into the database, waiting `wait` for a busy one.
  Status write(const std::map<std::string, std::string>& files, std::chrono::milliseconds wait);

  LevelDbMetadataStore(std::filesystem::path dir, std::chrono::milliseconds busyWait,
                       std::map<std::string, std::string> files)
      : dir_(std::move(dir)), busyWait_(busyWait), memory_(std::move(files)) {}
  std::filesystem::path dir_;
  std::chrono::milliseconds busyWait_;
  MemoryMetadataStore memory_;
  bool persistent_ = true;
};

}  // namespace quillet::trust
