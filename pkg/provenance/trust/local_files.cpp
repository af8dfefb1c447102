#include "pkg/provenance/trust/local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/sys/output.h"
#include "pkg/provenance/sys/unique_fd.h"

namespace quillet::trust {

const Error errorNotRealDirectory = Error::sentinel("not a real directory");

namespace {

Status writeAllFd(int fd, std::string_view data, const std::string& path) {
  if (auto st = sys::writeAll(fd, data); !st) return fail(errorf("write %s: %v", path, st.error()));
  return {};
}

void syncDirectory(int dirFd) {
  if (dirFd >= 0) ::fsync(dirFd);  // best effort: some file systems refuse
}

// A failure to open a folder: when something other than a real directory is
// in the way, the error wraps errorNotRealDirectory.
Error folderError(const std::string& path, int err) {
  const Error e = sys::fileError("open", path, err);
  if (err == ENOTDIR || err == ELOOP) return Error(e.message(), errorNotRealDirectory);
  return e;
}

// Opens the folder `name` in the directory `at` (AT_FDCWD: the working
// directory) without following a link in its place; creates it first when
// `create` and it is missing. Returns the descriptor or an error for `shown`.
Result<int> openFolder(int at, const char* name, bool create, const std::string& shown) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(at, name, flags);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(at, name, 0755) != 0 && errno != EEXIST) return fail(sys::fileError("mkdir", shown, errno));
    fd = ::openat(at, name, flags);
  }
  if (fd < 0) return fail(folderError(shown, errno));
  return fd;
}

// The "/"-separated segments of a name, empty ones included.
std::vector<std::string_view> splitSegments(std::string_view name) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t end = name.find('/', start);
    out.push_back(name.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// The segments of a relative name; the last one is the file.
std::vector<std::string> segmentsOf(std::string_view name) {
  const std::vector<std::string_view> parts = splitSegments(name);
  return std::vector<std::string>(parts.begin(), parts.end());
}

// Opens `dir` and walks down the folders of `name` (all segments but the
// last), each opened without following links. `folder` ends holding the
// innermost one; `shown` its path.
Status walkDown(const std::filesystem::path& dir, const std::vector<std::string>& segments, bool create,
                std::optional<sys::UniqueFd>& folder, std::string& shown) {
  shown = dir.string();
  if (create && dir.has_parent_path()) {
    if (auto st = makeDirectories(dir.parent_path()); !st) return fail(st.error());
  }
  auto top = openFolder(AT_FDCWD, dir.c_str(), create, shown);
  if (!top) return fail(top.error());
  folder.emplace(*top);
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    shown += "/" + segments[i];
    auto next = openFolder(folder->get(), segments[i].c_str(), create, shown);
    if (!next) return fail(next.error());
    folder.emplace(*next);
  }
  return {};
}

constexpr std::string_view kTmpInfix = ".tmp-";
constexpr size_t kTmpRandomDigits = 12;  // six random bytes in hex

// True when `entry` is a temporary file of `fileName` as writeAtomicIn names
// them: "." + fileName + ".tmp-" + 12 lower-case hex digits.
bool isTemporaryOf(std::string_view entry, std::string_view fileName) {
  if (entry.size() != 1 + fileName.size() + kTmpInfix.size() + kTmpRandomDigits) return false;
  if (entry[0] != '.' || entry.substr(1, fileName.size()) != fileName) return false;
  entry.remove_prefix(1 + fileName.size());
  if (!entry.starts_with(kTmpInfix)) return false;
  entry.remove_prefix(kTmpInfix.size());
  return entry.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes the temporary files of `fileName` in `dirFd` that a writer left
// behind (a run killed while writing). A writer holds a lock on its file until
// the rename is done; a file nobody holds is stale. Best effort: what cannot
// be read or removed stays.
void removeStaleTemporaries(int dirFd, std::string_view fileName) {
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    if (isTemporaryOf(e->d_name, fileName)) stale.emplace_back(e->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    const sys::UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // gone, or being written
    ::unlinkat(dirFd, name.c_str(), 0);
  }
}

// Writes `data` to a new temporary file in the directory `dirFd` (shown as
// `dirName`) and renames it to `fileName` there. On failure nothing of the
// temporary file stays. Once it is in place, the temporary files of
// `fileName` that earlier writers left behind are removed.
Status writeAtomicIn(int dirFd, const std::string& dirName, const std::string& fileName, std::string_view data) {
  std::string tmp;
  int fdNum = -1;
  for (int attempt = 0; attempt < 16 && fdNum < 0; ++attempt) {
    std::uint8_t random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return fail(sys::fileError("create", dirName + "/." + fileName, errno));
    }
    tmp = "." + fileName + std::string(kTmpInfix) + hex::encode(ByteView(random, sizeof random));
    fdNum = ::openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fdNum < 0 && errno != EEXIST) break;
  }
  const std::string tmpPath = dirName + "/" + tmp;
  sys::UniqueFd fd(fdNum);
  if (fd.get() < 0) return fail(sys::fileError("create", tmpPath, errno));
  // Held until the rename is done (a second descriptor of the same open
  // file, so closing `fd` keeps it): the file is not stale while it is held.
  const sys::UniqueFd held(::dup(fd.get()));
  if (held.get() >= 0) (void)::flock(held.get(), LOCK_EX);
  auto discard = [&](Error e) {
    ::unlinkat(dirFd, tmp.c_str(), 0);
    return fail(std::move(e));
  };
  if (::fchmod(fd.get(), 0644) != 0) return discard(sys::fileError("chmod", tmpPath, errno));
  if (auto st = writeAllFd(fd.get(), data, tmpPath); !st) return discard(st.error());
  if (::fsync(fd.get()) != 0) return discard(sys::fileError("sync", tmpPath, errno));
  if (fd.close() != 0) return discard(sys::fileError("close", tmpPath, errno));
  if (::renameat(dirFd, tmp.c_str(), dirFd, fileName.c_str()) != 0) {
    return discard(sys::fileError("rename", dirName + "/" + fileName, errno));
  }
  syncDirectory(dirFd);
  removeStaleTemporaries(dirFd, fileName);
  return {};
}

}  // namespace

bool isPlainRelativePath(std::string_view name) {
  for (const std::string_view segment : splitSegments(name)) {
    if (segment.empty() || segment == "." || segment == "..") return false;
  }
  return true;
}

Status internal::writeFileAtomic(const std::filesystem::path& path, std::string_view data) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  sys::UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) return fail(sys::fileError("open", dir.string(), errno));
  return writeAtomicIn(dirFd.get(), dir.string(), path.filename().string(), data);
}

Status checkRealDirectory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return fail(folderError(dir.string(), errno));
  }
  ::close(fd);
  return {};
}

Result<std::string> readFileBelow(const std::filesystem::path& dir, std::string_view name, size_t maxBytes) {
  const std::vector<std::string> segments = segmentsOf(name);
  std::optional<sys::UniqueFd> folder;
  std::string shown;
  if (auto st = walkDown(dir, segments, false, folder, shown); !st) return fail(st.error());
  const std::string path = shown + "/" + segments.back();
  sys::UniqueFd fd(::openat(folder->get(), segments.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail(sys::fileError("open", path, errno));
  return sys::readOpenFile(fd.get(), path, maxBytes);
}

Status writeFileBelow(const std::filesystem::path& dir, std::string_view name, std::string_view data) {
  const std::vector<std::string> segments = segmentsOf(name);
  std::optional<sys::UniqueFd> folder;
  std::string shown;
  if (auto st = walkDown(dir, segments, true, folder, shown); !st) return fail(st.error());
  return writeAtomicIn(folder->get(), shown, segments.back(), data);
}

Status makeDirectories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(sys::fileError("mkdir", dir.string(), ec.value()));
  if (!std::filesystem::is_directory(dir, ec)) {
    return fail(sys::fileError("mkdir", dir.string(), ENOTDIR));
  }
  return {};
}

Result<TemporaryDirectory> TemporaryDirectory::create() {
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  std::string tmpl = ((ec ? std::filesystem::path("/tmp") : base) / "quillet-tuf-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return fail(sys::fileError("mkdtemp", tmpl, errno));
  return TemporaryDirectory(std::filesystem::path(tmpl));
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // best effort: nothing else can be done here
}

Status copyRegularFiles(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::directory_iterator it(from, ec);
  if (ec) return fail(sys::fileError("open", from.string(), ec.value()));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path source = it->path();
    // O_NOFOLLOW refuses a link put in place after the listing, too.
    sys::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) {
      if (errno == ELOOP) continue;
      return fail(sys::fileError("open", source.string(), errno));
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return fail(sys::fileError("stat", source.string(), errno));
    if (!S_ISREG(st.st_mode)) continue;
    const std::filesystem::path target = to / source.filename();
    sys::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return fail(sys::fileError("create", target.string(), errno));
    char buf[65536];
    while (true) {
      const ssize_t n = ::read(in.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(sys::fileError("read", source.string(), errno));
      }
      if (n == 0) break;
      if (auto w = writeAllFd(out.get(), std::string_view(buf, static_cast<size_t>(n)), target.string()); !w) {
        return w;
      }
    }
    if (out.close() != 0) return fail(sys::fileError("close", target.string(), errno));
  }
  if (ec) return fail(sys::fileError("read", from.string(), ec.value()));
  return {};
}

}  // namespace quillet::trust
