// File operations of the trust room: bounded reads, and writes that never
// leave a half-written file behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/sys/files.h"

namespace quillet::trust {

// Whole files are read with the program's one reader (sys/files.h).
using sys::readFile;

// The largest file of trust material read whole.
inline constexpr size_t kMaxTrustFileBytes = 16u << 20;

namespace internal {

// Replaces `path` with `data` atomically: the bytes go to a temporary file in
// the same directory, are flushed to disk, and the file is renamed over
// `path`; the directory is flushed too. On failure `path` is unchanged and no
// temporary file is left. The tests hold writeFileBelow's way of writing to
// this; the verifier writes through writeFileBelow.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data);

}  // namespace internal

// Why a directory of the local copy cannot hold files: it, or a folder on
// the way to a file below it, is a symbolic link or some other file rather
// than a real directory. Tested with `is`.
extern const Error errorNotRealDirectory;

// Fails when `dir` exists and is not a real directory (a symbolic link to
// one included): "open DIR: not a directory", wrapping errorNotRealDirectory.
// A missing `dir` passes.
Status checkRealDirectory(const std::filesystem::path& dir);

// True when `name` is a relative path of plain segments: "/"-separated
// segments, none of them empty, "." or "..". So no leading, trailing or
// doubled "/", and nothing that climbs out of the directory it is read
// below. The one check of target names, download paths and mirror prefixes.
bool isPlainRelativePath(std::string_view name);

// Reads the file `name` (a relative path of plain segments, as
// checkTargetName allows) below `dir` like readFile, following no symbolic
// link from `dir` down: `dir` itself, every folder of `name` and the file
// must be real (a link fails as "open PATH: not a directory" or "open PATH:
// too many levels of symbolic links").
Result<std::string> readFileBelow(const std::filesystem::path& dir, std::string_view name, size_t maxBytes);

// Replaces the file `name` below `dir` with `data` as writeFileAtomic does
// (a temporary file renamed over it; a link in its place is replaced, never
// followed), creating `dir` and the folders of `name` as needed. `dir` and
// every folder below it must be real directories: one that is a symbolic
// link or another file fails with errorNotRealDirectory, and nothing is
// written. Once the file is in place, the temporary files of the same name
// (".NAME.tmp-" and 12 hex digits) that a writer killed on the way left in
// its folder are removed, unless another writer still holds them.
Status writeFileBelow(const std::filesystem::path& dir, std::string_view name, std::string_view data);

// Creates `dir` and its missing parents. An existing directory
// is fine; anything else in the way fails.
Status makeDirectories(const std::filesystem::path& dir);

// A private directory under the system's temporary directory (mode 0700, a
// unique name), removed with everything in it when the object goes.
class TemporaryDirectory {
 public:
  // Error in the system's wording ("mkdtemp PATH: ...").
  static Result<TemporaryDirectory> create();
  TemporaryDirectory(TemporaryDirectory&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TemporaryDirectory& operator=(TemporaryDirectory&&) = delete;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TemporaryDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Copies the regular files directly inside `from` into the existing
// directory `to` (new files, mode 0600). Symbolic links are never followed:
// a link, a subdirectory or any other entry is left out. Errors in the
// system's wording for the first file that cannot be listed, read or written.
Status copyRegularFiles(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quillet::trust
