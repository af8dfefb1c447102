// Sole ownership of a file descriptor.
#pragma once

#include <unistd.h>

namespace quillet::sys {

// Owns one file descriptor and closes it when it goes out of scope, so every
// path out of a function releases it. A negative descriptor (a failed open,
// errno left as the call set it) is held as "none" and never closed.
// Neither copyable nor movable: one owner, one scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // The descriptor, or the negative value it was made with.
  int get() const { return fd_; }

  // Closes now and returns close(2)'s result, so a deferred write error can
  // be reported; the destructor then does nothing.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace quillet::sys
