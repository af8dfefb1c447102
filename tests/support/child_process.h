// Running a built program as a child process, its output streams captured,
// for the black-box tests of the shipped binaries.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillet::testing {

// Where the child's standard output goes.
enum class ChildStdout { kCaptured, kClosed, kBrokenPipe };

struct ChildSpec {
  std::string program;  // the file run
  std::string argv0;    // empty: `program`
  std::vector<std::string> args;
  ChildStdout stdoutMode = ChildStdout::kCaptured;
  std::optional<mode_t> umask;                           // unset: the caller's
  std::filesystem::path workDir;                         // empty: the caller's
  std::vector<std::pair<std::string, std::string>> env;  // set in the child
  // A network namespace of its own, with no interface up: nothing outside
  // is reachable. A child that cannot have one exits kNoNetworkNamespace.
  bool ownNetwork = false;
  rlim_t addressSpace = 0;  // the child's RLIMIT_AS in bytes; 0: unchanged
};

struct ChildOutcome {
  int status = -1;  // exit status; -1 when killed by a signal
  int signal = 0;   // the signal that killed it
  std::string out;  // empty unless standard output was captured
  std::string err;
};

// The exit status of a child that could not get its own network namespace.
inline constexpr int kNoNetworkNamespace = 125;

// Runs the child to completion. A child that cannot be set up as asked
// exits 126 (127 when the program cannot be run).
ChildOutcome runChild(const ChildSpec& spec);

}  // namespace quillet::testing
