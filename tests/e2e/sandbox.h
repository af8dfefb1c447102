// Runs the shipped quillet binary, unchanged, inside a mount and network
// namespace of its own, where the public log's host name leads to the test
// log server on 127.0.0.1:443 and only the test TLS CA is trusted (see
// sandbox.sh for the set-up).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pkg/provenance/errors/error.h"

namespace quillet::e2e {

struct RunResult {
  int status = -1;       // quillet's exit status
  std::string out;       // standard output
  std::string err;       // standard error
  std::string requests;  // the log server's requests, one "METHOD TARGET" line each
};

// Where quillet's standard output goes.
enum class StdoutTo {
  kFile,        // a file, read back into RunResult::out
  kClosed,      // nowhere: descriptor 1 is closed
  kFull,        // /dev/full: every write fails with ENOSPC
  kBrokenPipe,  // a pipe with no reader: every write fails with EPIPE
  // Standard output and error both non-blocking pipes, left unread until
  // one of them is full (writes meet EAGAIN), then drained.
  kLateNonBlockingPipes,
};

// Empty when this process may create the namespaces (it runs as root and
// `unshare` works); otherwise the reason it cannot.
std::string sandboxUnavailableReason();

// Runs quillet with `args` against the world written into `worldDir` (the
// files sandbox.sh and the log server read). An error means the sandbox
// itself failed, never that quillet did.
Result<RunResult> runQuillet(const std::filesystem::path& worldDir, const std::vector<std::string>& args,
                             StdoutTo stdoutTo = StdoutTo::kFile);

}  // namespace quillet::e2e
