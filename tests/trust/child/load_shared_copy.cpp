// A run of its own for LoadersFromRepository.TwoProcessesAtOnce: loads the
// three kinds of trust material from the local copy TUF_ROOT names, as
// quillet would, and exits 0 when each loads and the log's keys hold the key
// whose log ID is the one argument; otherwise it names what failed on
// standard error and exits 1.
#include <cstdio>
#include <string>

#include "pkg/provenance/net/context.h"
#include "pkg/provenance/trust/loaders.h"

int main(int argc, char** argv) {
  using quillet::trust::TrustSources;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOG_ID\n", argv[0]);
    return 2;
  }
  TrustSources trust = TrustSources::fromEnvironment(quillet::net::Context::background());
  int failures = 0;
  auto failed = [&](const char* what, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    ++failures;
  };
  auto logKeys = trust.logKeys();
  if (!logKeys) {
    failed("log keys", logKeys.error().message());
  } else if (!(*logKeys)->contains(argv[1])) {
    failed("log keys", std::string("no key with log ID ") + argv[1]);
  }
  auto roots = trust.certificateRoots();
  if (!roots) failed("certificate roots", roots.error().message());
  auto ctKeys = trust.ctLogKeys();
  if (!ctKeys) failed("CT log keys", ctKeys.error().message());
  return failures == 0 ? 0 : 1;
}
