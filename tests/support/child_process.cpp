/*
 * Runs a program to completion in a forked child and gives back its exit status or signal and its
 * output. The parent builds the argument and environment arrays before the fork; the child applies
 * the spec's settings and execs. Both streams travel through files in a scratch directory, which
 * the parent reads after it has reaped the child. Because files carry the output, a child that
 * writes a lot does not block waiting for the parent to read.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace quillet::testing {
namespace {

// The caller's environment with `spec.env` set over it, as NAME=VALUE texts.
std::vector<std::string> childEnvironment(const ChildSpec& spec) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(spec.env.begin(), spec.env.end(), [&](const auto& v) { return v.first == name; });
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : spec.env) out.push_back(name + "=" + value);
  return out;
}

// The result points into `texts`, which must outlive it unchanged; execve needs the null pointer
// at the end.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// In the child, after fork: system calls only, then exec or _exit.
[[noreturn]] void becomeChild(const ChildSpec& spec, const std::vector<char*>& argv, const std::vector<char*>& envp,
                              const char* outPath, const char* errPath, int pipeWriteEnd) {
  // The second attempt also asks for a user namespace, inside which an unprivileged process may
  // create the network one.
  if (spec.ownNetwork && ::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    ::_exit(kNoNetworkNamespace);
  }
  if (spec.addressSpace != 0) {
    const rlimit limit{spec.addressSpace, spec.addressSpace};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  // Opened before chdir, so a relative path would still be taken from the caller's directory.
  const int out = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || err < 0) ::_exit(126);
  if (!spec.workDir.empty() && ::chdir(spec.workDir.c_str()) != 0) ::_exit(126);
  ::dup2(err, 2);
  switch (spec.stdoutMode) {
    case ChildStdout::kCaptured:
      ::dup2(out, 1);
      break;
    case ChildStdout::kClosed:
      ::close(1);
      break;
    case ChildStdout::kBrokenPipe:
      ::dup2(pipeWriteEnd, 1);
      break;
  }
  ::close(out);
  ::close(err);
  // Set after the capture files exist, so the spec's umask governs the program and not those two
  // files.
  if (spec.umask) ::umask(*spec.umask);
  ::execve(spec.program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

}  // namespace

ChildOutcome runChild(const ChildSpec& spec) {
  ScratchDir dir("quillet-child");
  const std::filesystem::path outPath = dir.path() / "out", errPath = dir.path() / "err";
  std::vector<std::string> args{spec.argv0.empty() ? spec.program : spec.argv0};
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  const std::vector<std::string> env = childEnvironment(spec);
  const std::vector<char*> argv = pointers(args), envp = pointers(env);
  int pipeFds[2] = {-1, -1};
  // With the read end closed before the fork, the child's first write to standard output meets
  // SIGPIPE or EPIPE.
  if (spec.stdoutMode == ChildStdout::kBrokenPipe) {
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    ::close(pipeFds[0]);  // nobody will ever read
  }

  const pid_t pid = ::fork();
  if (pid == 0) becomeChild(spec, argv, envp, outPath.c_str(), errPath.c_str(), pipeFds[1]);
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  if (pid < 0) throw std::runtime_error("fork failed");
  int ws = 0;
  // A signal handled by the parent may interrupt the wait, so EINTR alone is retried.
  while (::waitpid(pid, &ws, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  ChildOutcome r;
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

}  // namespace quillet::testing
