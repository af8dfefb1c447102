#include "pkg/provenance/sys/output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillet::sys {
namespace {

// After a write failed with `err`: true when writing may go on (an
// interrupted call, or a non-blocking descriptor that is full and has now
// room again); false when `err` is the failure to report.
bool mayWriteAgain(int fd, int& err) {
  if (err == EINTR) return true;
  if (err != EAGAIN && err != EWOULDBLOCK) return false;
  pollfd waiting{fd, POLLOUT, 0};
  while (::poll(&waiting, 1, -1) < 0) {
    if (errno != EINTR) {
      err = errno;
      return false;
    }
  }
  if ((waiting.revents & POLLNVAL) != 0) {
    err = EBADF;
    return false;
  }
  // Room, or an error or hang-up that the next write reports in its own words.
  return true;
}

}  // namespace

Status writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      int err = errno;
      if (mayWriteAgain(fd, err)) continue;
      return fail(describeErrno(err));
    }
    // A write that takes nothing would be retried forever.
    if (n == 0) return fail(describeErrno(EIO));
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void holdStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open gives the lowest free number: this one, the lower ones being open.
    const int got = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (got >= 0 && got != fd) ::close(got);
  }
}

Status writeLine(int fd, std::string_view text) {
  static constexpr char kNewline = '\n';
  while (!text.empty()) {
    iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {const_cast<char*>(&kNewline), 1}};
    const ssize_t n = ::writev(fd, parts, 2);
    if (n < 0) {
      int err = errno;
      if (mayWriteAgain(fd, err)) continue;
      return fail(describeErrno(err));
    }
    if (n == 0) return fail(describeErrno(EIO));
    if (static_cast<size_t>(n) > text.size()) return {};  // the line feed went too
    text.remove_prefix(static_cast<size_t>(n));
  }
  return writeAll(fd, std::string_view(&kNewline, 1));
}

std::string describeErrno(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(err, buf, sizeof buf);
  std::string out(s);
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z' && !(out.size() > 1 && out[1] >= 'A' && out[1] <= 'Z')) {
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  }
  return out;
}

Error fileError(std::string_view op, std::string_view path, int err) {
  return errorf("%s %s: %s", op, path, describeErrno(err));
}

}  // namespace quillet::sys
