#include "pkg/provenance/sys/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pkg/provenance/sys/output.h"
#include "pkg/provenance/sys/unique_fd.h"

namespace quillet::sys {

Result<std::string> readFile(const std::filesystem::path& path, size_t maxBytes) {
  const std::string name = path.string();
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  const UniqueFd owned(fd);
  if (owned.get() < 0) return fail(fileError("open", name, errno));
  return readOpenFile(owned.get(), name, maxBytes);
}

Result<std::string> readOpenFile(int fd, std::string_view shown, size_t maxBytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(fileError("stat", shown, errno));
  if (S_ISDIR(st.st_mode)) return fail(fileError("read", shown, EISDIR));
  // A regular file's size is known: one read usually takes it whole, and
  // the extra byte shows the end without growing the buffer.
  size_t capacity = 64 * 1024;
  if (S_ISREG(st.st_mode) && st.st_size >= 0) {
    capacity = static_cast<size_t>(st.st_size) < maxBytes ? static_cast<size_t>(st.st_size) + 1 : maxBytes;
  }
  // Past the bound by one byte is enough to know the file is too large.
  const size_t limit = maxBytes == kNoSizeLimit ? maxBytes : maxBytes + 1;
  std::string out(std::max<size_t>(capacity, 1), '\0');
  size_t used = 0;
  while (true) {
    if (used == out.size()) out.resize(std::min(out.size() * 2, limit));
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fileError("read", shown, errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (used > maxBytes) return fail(errorf("read %s: file too large", shown));
  }
  out.resize(used);
  return out;
}

}  // namespace quillet::sys
