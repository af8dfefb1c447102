#include <string>
#include <vector>

#include "cmd/quillet/command.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return quillet::runMain(args);
}
