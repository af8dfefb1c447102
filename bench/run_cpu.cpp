// Runs one command and reports the CPU time it used.
//
// Usage: bench_run_cpu OUT ERR [-i [NAME=VALUE...]] COMMAND [ARGS...]
// Runs COMMAND with standard output to the file OUT and standard error to
// ERR, waits for it and prints "USER_PLUS_SYSTEM_MICROSECONDS EXIT_STATUS"
// (status 128+N for a signal). The time is the child's own rusage, so the
// cost of starting this helper is not in it. With -i, COMMAND (a path) runs
// with the NAME=VALUE words as its whole environment, as `env -i` would run
// it, but without a program in between whose start-up would be counted.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  int command = 3;
  std::vector<char*> environment;
  const bool clearEnvironment = argc > command && std::strcmp(argv[command], "-i") == 0;
  if (clearEnvironment) {
    ++command;
    while (command < argc && std::strchr(argv[command], '=') != nullptr) environment.push_back(argv[command++]);
  }
  environment.push_back(nullptr);
  if (argc <= command) {
    std::fprintf(stderr, "usage: %s OUT ERR [-i [NAME=VALUE...]] COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    const int out = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    if (clearEnvironment) {
      ::execve(argv[command], argv + command, environment.data());
    } else {
      ::execv(argv[command], argv + command);
    }
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child) return 2;
  const long long usec =
      (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%lld %d\n", usec, code);
  return 0;
}
