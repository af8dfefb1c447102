/*
 * Starts child programs and turns the files they leave in the world directory into a RunResult.
 * The exit status of the spawned command tells only whether the sandbox worked; quillet's own
 * status is read from the `status` file, so a run that quillet rejects still counts as a success
 * here. Failures to spawn, wait or read come back as error Results carrying the reason.
 */
#include "tests/e2e/sandbox.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/files.h"

extern char** environ;

namespace quillet::e2e {
namespace {

// Runs `argv` to completion with the caller's environment; gives its exit
// status, or an error when it could not be started or was killed.
Result<int> runProgram(const std::vector<std::string>& argv) {
  // These pointers borrow the strings in `argv`, which must stay unchanged until the spawn
  // returns; the extra slot holds the terminating null.
  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) return fail(argv[0] + ": " + std::strerror(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal handled here can interrupt the wait; retrying keeps the child from being left
    // unreaped.
    if (errno != EINTR) return fail(std::string("waitpid: ") + std::strerror(errno));
  }
  if (!WIFEXITED(status)) return fail(argv[0] + " ended by signal " + std::to_string(WTERMSIG(status)));
  return WEXITSTATUS(status);
}

// The whole file, or the reason it cannot be read.
Result<std::string> readFile(const std::filesystem::path& path) {
  try {
    return testing::readFile(path);
  } catch (const std::runtime_error& e) {
    return fail(e.what());
  }
}

}  // namespace

std::string sandboxUnavailableReason() {
  // Asked once per test program.
  static const std::string reason = []() -> std::string {
    if (geteuid() != 0) return "the end-to-end world needs root to create namespaces";
    // Uses the same namespace flags as runQuillet, around a command that does nothing, so a
    // failure points to the namespaces.
    auto probe = runProgram({"unshare", "--mount", "--net", "--fork", "true"});
    if (!probe) return "unshare is not available: " + probe.error().message();
    if (*probe != 0) return "unshare --mount --net failed with status " + std::to_string(*probe);
    return {};
  }();
  return reason;
}

Result<RunResult> runQuillet(const std::filesystem::path& worldDir, const std::vector<std::string>& args,
                             StdoutTo stdoutTo) {
  const char* to = stdoutTo == StdoutTo::kClosed                 ? "closed"
                   : stdoutTo == StdoutTo::kFull                 ? "full"
                   : stdoutTo == StdoutTo::kBrokenPipe           ? "broken-pipe"
                   : stdoutTo == StdoutTo::kLateNonBlockingPipes ? "late-pipes"
                                                                 : "file";
  // The script sees the world as $1, the server as $2, the output mode as $3 and quillet as $4,
  // with quillet's arguments after them.
  std::vector<std::string> argv = {"unshare",          "--mount",           "--net",           "--fork",           "--",
                                   "/bin/sh",          QUILLET_E2E_SANDBOX, worldDir.string(), QUILLET_E2E_SERVER, to,
                                   QUILLET_E2E_QUILLET};
  argv.insert(argv.end(), args.begin(), args.end());
  auto rc = runProgram(argv);
  if (!rc) return fail(rc.error());
  if (*rc != 0) {
    auto log = readFile(worldDir / "server.log");
    return fail("sandbox failed with status " + std::to_string(*rc) + "; server log: " + log.value_or(""));
  }
  RunResult r;
  auto status = readFile(worldDir / "status");
  auto out = readFile(worldDir / "stdout");
  auto err = readFile(worldDir / "stderr");
  auto requests = readFile(worldDir / "server.log");
  if (!status || !out || !err || !requests) return fail("sandbox left no result in " + worldDir.string());
  // stoi stops at the first non-digit, so "2\n" gives 2.
  r.status = std::stoi(*status);
  r.out = std::move(*out);
  r.err = std::move(*err);
  r.requests = std::move(*requests);
  return r;
}

}  // namespace quillet::e2e
