#include "pkg/provenance/trust/local_files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg/provenance/sys/output.h"
#include "pkg/provenance/sys/unique_fd.h"

namespace quillet::trust {
namespace {

Status writeAllFd(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys::fileError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void syncDirectory(const std::filesystem::path& dir) {
  sys::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());  // best effort: some file systems refuse
}

}  // namespace

Result<std::string> readFile(const std::filesystem::path& path, size_t maxBytes) {
  const std::string name = path.string();
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(sys::fileError("open", name, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(sys::fileError("stat", name, errno));
  if (S_ISDIR(st.st_mode)) return fail(sys::fileError("read", name, EISDIR));
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys::fileError("read", name, errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      return fail(errorf("read %s: file too large", name));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status writeFileAtomic(const std::filesystem::path& path, std::string_view data) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-XXXXXX";
  std::string tmpl = (dir / name).string();
  sys::UniqueFd fd(::mkstemp(tmpl.data()));
  if (fd.get() < 0) return fail(sys::fileError("create", tmpl, errno));
  auto discard = [&](Error e) {
    ::unlink(tmpl.c_str());
    return fail(std::move(e));
  };
  if (::fchmod(fd.get(), 0644) != 0) return discard(sys::fileError("chmod", tmpl, errno));
  if (auto st = writeAllFd(fd.get(), data, tmpl); !st) return discard(st.error());
  if (::fsync(fd.get()) != 0) return discard(sys::fileError("sync", tmpl, errno));
  if (fd.close() != 0) return discard(sys::fileError("close", tmpl, errno));
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    return discard(sys::fileError("rename", path.string(), errno));
  }
  syncDirectory(dir);
  return {};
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
