/*
 * Turns a command line into one verification and an exit status. runMain has parseCommandLine
 * build the options, passes them to runVerify and writes the outcome to standard error; a parse
 * that ends the command never reaches the files. Failures travel as values that carry their exit
 * status, and runMain alone turns them into text. Running out of memory is the one exception
 * caught here, and it is reported as a failed verification.
 */
#include "cmd/quillet/command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>

#include "cmd/quillet/artifact_hash.h"
#include "cmd/quillet/verify.h"
#include "pkg/provenance/builder.h"
#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/net/context.h"
#include "pkg/provenance/net/http.h"
#include "pkg/provenance/sys/debug_account.h"
#include "pkg/provenance/sys/files.h"
#include "pkg/provenance/sys/output.h"
#include "pkg/provenance/sys/unique_fd.h"

namespace quillet {
namespace {

// Opens `path` read-only; -1 with errno set on failure.
int openForReading(std::string_view path) {
  // A string_view need not end in a NUL, which open requires, so the path is copied first.
  const std::string p(path);
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::expected<Options, flags::Exit> parseCommandLine(const std::vector<std::string>& argv) {
  flags::FlagSet fs(argv.empty() ? std::string() : argv.front());
  // These references are bound before parse runs and read after it, when they show the parsed
  // values. The options take copies, since `fs` ends with this function.
  const std::string& provenancePath = fs.stringFlag("provenance", "", "path to a provenance file");
  const std::string& artifactPath = fs.stringFlag("artifact-path", "", "path to an artifact to verify");
  const std::string& source = fs.stringFlag("source", "",
                                            "expected source repository that should have produced the binary, e.g. " +
                                                std::string(githubHostPrefix) + "some/repo");
  const std::string& branch = fs.stringFlag("branch", "main", "expected branch the binary was compiled from");
  const std::string& tag = fs.stringFlag("tag", "", "[optional] expected tag the binary was compiled from");
  const std::string& versiontag =
      fs.stringFlag("versioned-tag", "",
                    "[optional] expected version the binary was compiled from. Uses semantic version to match the tag");
  // The invocation name is not an argument and is skipped. An empty argv is passed on as it is,
  // because begin() + 1 would be out of range.
  if (auto exit = fs.parse(argv.empty() ? argv : std::vector<std::string>(argv.begin() + 1, argv.end()))) {
    return std::unexpected(std::move(*exit));
  }

  // This comes before the check for left-over words, so a line with both faults, such as a lone
  // plain word, ends with status 1 and the bare usage listing.
  if (provenancePath.empty() || artifactPath.empty() || source.empty()) {
    return std::unexpected(flags::Exit{1, fs.usage()});
  }
  // A word the parser stopped at would silently drop every flag after it,
  // and with them the checks they ask for.
  if (!fs.args().empty()) {
    return std::unexpected(flags::Exit{2, "unexpected argument: " + fs.args().front() + "\n" + fs.usage()});
  }
  Options options;
  options.provenancePath = provenancePath;
  options.artifactPath = artifactPath;
  options.source = source;
  options.branch = branch;
  // isSet tells an empty value from an absent flag, which the text alone cannot. So -tag ""
  // together with -versioned-tag "" still counts as using both.
  if (fs.isSet("tag")) options.tag = tag;
  if (fs.isSet("versioned-tag")) options.versiontag = versiontag;
  if (options.tag && options.versiontag) {
    return std::unexpected(flags::Exit{1, "'version' and 'tag' options cannot be used together\n"});
  }
  return options;
}

std::expected<void, RunError> runVerify(const Options& options) {
  auto failed = [](Error error, int status) { return std::unexpected(RunError{std::move(error), status}); };
  // The descriptor stays open until the function returns and is the one hashed below, so a path
  // that is renamed or replaced meanwhile does not change which file is hashed.
  const sys::UniqueFd artifact(openForReading(options.artifactPath));
  if (artifact.get() < 0) {
    return failed(sys::fileError("open", options.artifactPath, errno), kStatusUnreadableArtifact);
  }

  auto provenance = sys::readFile(options.provenancePath);
  if (!provenance) return failed(provenance.error(), kStatusVerificationFailed);

  auto artifactHash = hashArtifact(artifact.get(), options.artifactPath);
  if (!artifactHash) return failed(artifactHash.error(), kStatusUnreadableArtifact);

  // The views point into `options`, which the caller keeps alive during the call. An absent flag
  // stays nullopt, distinct from an empty value.
  std::optional<std::string_view> tag;
  std::optional<std::string_view> versiontag;
  if (options.tag) tag = *options.tag;
  if (options.versiontag) versiontag = *options.versiontag;
  Status verified = verify(net::Context::background(), asBytes(*provenance), *artifactHash, options.source,
                           options.branch, tag, versiontag, sys::DebugAccount::fromEnvironment());
  if (!verified) {
    // Without an HTTPS client no request could be made: that, not how the
    // first request's failure was worded on its way up, is the reason.
    if (auto noClient = net::httpsClientFailure()) return failed(*noClient, kStatusVerificationFailed);
    return failed(verified.error(), kStatusVerificationFailed);
  }
  return {};
}

std::string failureLine(const RunError& failure, std::time_t now) {
  if (failure.status != kStatusUnreadableArtifact) return "verification failed: " + failure.error.message() + "\n";
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024/03. For a four-digit
  // year the stamp takes 20 characters and a NUL, well within the buffer.
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return stamp + failure.error.message() + "\n";
}

int runMain(const std::vector<std::string>& argv) {
  const auto options = parseCommandLine(argv);
  // A help request also ends here, with the usage listing as its text and status 0.
  if (!options) {
    sys::writeStderr(options.error().text);
    return options.error().status;
  }

  // A default-constructed expected<void> means success, so both the try block and the handler must
  // assign it before it is tested.
  std::expected<void, RunError> verified;
  try {
    verified = runVerify(*options);
  } catch (const std::bad_alloc&) {
    // Whatever ran out of memory has been unwound and freed by now.
    verified = std::unexpected(RunError{Error("out of memory"), kStatusVerificationFailed});
  }
  if (!verified) {
    sys::writeStderr(failureLine(verified.error(), std::time(nullptr)));
    return verified.error().status;
  }
  sys::writeStderr("successfully verified VESK provenance\n");
  return 0;
}

}  // namespace quillet
