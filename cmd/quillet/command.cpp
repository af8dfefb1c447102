#include "cmd/quillet/command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <fcntl.h>
#include <unistd.h>

#include "cmd/quillet/artifact_hash.h"
#include "cmd/quillet/verify.h"
#include "pkg/provenance/builder.h"
#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/net/context.h"
#include "pkg/provenance/sys/debug_account.h"
#include "pkg/provenance/sys/files.h"
#include "pkg/provenance/sys/output.h"
#include "pkg/provenance/sys/unique_fd.h"

namespace quillet {
namespace {

// Opens `path` read-only; -1 with errno set on failure.
int openForReading(std::string_view path) {
  const std::string p(path);
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Options defineFlags(flags::FlagSet& fs) {
  Options o{};
  o.provenancePath = &fs.stringFlag("provenance", "", "path to a provenance file");
  o.artifactPath = &fs.stringFlag("artifact-path", "", "path to an artifact to verify");
  o.source = &fs.stringFlag("source", "",
                            "expected source repository that should have produced the binary, e.g. " +
                                std::string(githubHostPrefix) + "some/repo");
  o.branch = &fs.stringFlag("branch", "main", "expected branch the binary was compiled from");
  o.tag = &fs.stringFlag("tag", "", "[optional] expected tag the binary was compiled from");
  o.versiontag = &fs.stringFlag(
      "versioned-tag", "",
      "[optional] expected version the binary was compiled from. Uses semantic version to match the tag");
  return o;
}

bool isFlagPassed(const flags::FlagSet& fs, std::string_view name) { return fs.isSet(name); }

void fatal(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = stamp;
  line += message;
  line.push_back('\n');
  sys::writeStderr(line);
  std::_Exit(1);
}

Status runVerify(std::string_view artifactPath, std::string_view provenancePath, std::string_view source,
                 std::string_view branch, std::optional<std::string_view> ptag,
                 std::optional<std::string_view> pversiontag) {
  const sys::UniqueFd artifact(openForReading(artifactPath));
  if (artifact.get() < 0) fatal(sys::fileError("open", artifactPath, errno).message());

  auto provenance = sys::readFile(provenancePath);
  if (!provenance) return fail(provenance.error());

  auto artifactHash = hashArtifact(artifact.get(), artifactPath);
  if (!artifactHash) fatal(artifactHash.error().message());

  return verify(net::Context::background(), asBytes(*provenance), *artifactHash, source, branch, ptag, pversiontag,
                sys::DebugAccount::fromEnvironment());
}

int runMain(const std::vector<std::string>& argv) {
  flags::FlagSet fs(argv.empty() ? std::string() : argv.front());
  const Options opt = defineFlags(fs);
  fs.parse(argv.empty() ? argv : std::vector<std::string>(argv.begin() + 1, argv.end()));

  if (opt.provenancePath->empty() || opt.artifactPath->empty() || opt.source->empty()) {
    sys::writeStderr(fs.usage());
    return 1;
  }
  std::optional<std::string_view> ptag;
  std::optional<std::string_view> pversiontag;
  if (isFlagPassed(fs, "tag")) ptag = *opt.tag;
  if (isFlagPassed(fs, "versioned-tag")) pversiontag = *opt.versiontag;
  if (ptag && pversiontag) {
    sys::writeStderr("'version' and 'tag' options cannot be used together\n");
    return 1;
  }

  Status verified;
  try {
    verified = runVerify(*opt.artifactPath, *opt.provenancePath, *opt.source, *opt.branch, ptag, pversiontag);
  } catch (const std::bad_alloc&) {
    // Whatever ran out of memory has been unwound and freed by now.
    verified = fail("out of memory");
  }
  if (!verified) {
    sys::writeStderr("verification failed: " + verified.error().message() + "\n");
    return 2;
  }
  sys::writeStderr("successfully verified VESK provenance\n");
  return 0;
}

}  // namespace quillet
