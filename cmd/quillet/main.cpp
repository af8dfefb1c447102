#include <csignal>
#include <string>
#include <vector>

#include "cmd/quillet/command.h"
#include "pkg/provenance/crypto/ssl.h"
#include "pkg/provenance/sys/output.h"

int main(int argc, char** argv) {
  // A reader that goes away must show as a failed write of the statement,
  // reported and with exit status 2, not as a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  quillet::ssl::prepareForOneRun();
  quillet::sys::holdStandardDescriptors();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return quillet::runMain(args);
}
