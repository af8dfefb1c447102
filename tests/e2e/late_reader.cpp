// A reader that comes late to non-blocking pipes, for the end-to-end world.
//
// Usage: e2e_late_reader OUT ERR COMMAND [ARGS...]
// Runs COMMAND with its standard output and error each a pipe whose writing
// end is non-blocking (O_NONBLOCK), and reads nothing until one of the pipes
// is full (a writer would have to wait) or COMMAND has ended; then, a moment
// later, drains both into the files OUT and ERR. Exits with COMMAND's exit status (128 + the signal when
// a signal ended it). So COMMAND's writes find a full pipe and EAGAIN.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Whether a write to one of the pipes written by `fds` would have to wait.
// (A pipe is full when its slots are: with short writes, before it holds
// its capacity in bytes.)
bool anyFull(const int (&fds)[2]) {
  pollfd p[2] = {{fds[0], POLLOUT, 0}, {fds[1], POLLOUT, 0}};
  if (poll(p, 2, 0) < 0) return false;
  return (p[0].revents & POLLOUT) == 0 || (p[1].revents & POLLOUT) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUT ERR COMMAND [ARGS...]\n", argv[0]);
    return 125;
  }
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    std::perror("e2e_late_reader: pipe");
    return 125;
  }
  for (const int fd : {out[1], err[1]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("e2e_late_reader: fork");
    return 125;
  }
  if (child == 0) {
    // dup2 leaves the new descriptors open across exec; the flag O_NONBLOCK
    // belongs to the pipe's open file, which the child shares.
    if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
    execvp(argv[3], argv + 3);
    _exit(127);
  }

  // Late: nothing is read while both pipes have room and the child runs.
  // The writing ends are kept open until then only to ask whether they
  // have room.
  const int writing[2] = {out[1], err[1]};
  int status = 0;
  bool ended = false;
  while (!ended && !anyFull(writing)) {
    ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  close(out[1]);
  close(err[1]);

  std::string text[2];
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("e2e_late_reader: poll");
      return 125;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[16 << 10];
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        text[i].append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  std::ofstream(argv[1], std::ios::binary) << text[0];
  std::ofstream(argv[2], std::ios::binary) << text[1];
  while (!ended && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
