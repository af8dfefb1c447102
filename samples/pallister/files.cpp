#include "samples/pallister/files.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "samples/stampshow/stamps.h"

namespace quillet::samples {
namespace {

std::string fileError(std::string_view op, std::string_view name, int err) {
  std::string out(op);
  out.push_back(' ');
  out.append(name);
  out.append(": ");
  out.append(describeErrno(err));
  return out;
}

}  // namespace

std::string describeErrno(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  std::string out = strerror_r(err, buf, sizeof buf);
  // "No such file" becomes "no such file"; an acronym ("EOF") stays.
  if (out.size() > 1 && out[0] >= 'A' && out[0] <= 'Z' && !(out[1] >= 'A' && out[1] <= 'Z')) {
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> writeFile(const std::string& name, std::string_view content) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fileError("open", name, errno);

  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fileError("write", name, err);
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  // The descriptor is gone whatever close returns; never retry it.
  if (::close(fd) != 0 && errno != EINTR) return fileError("close", name, errno);
  return std::nullopt;
}

void panic(std::string_view message) {
  std::string line("panic: ");
  line.append(message);
  writeLine(STDERR_FILENO, line);
  writeLine(STDERR_FILENO, "");
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  std::_Exit(2);
}

}  // namespace quillet::samples
