// Prints the build stamps and a random identifier. Arguments are ignored.
#include "samples/stampshow/build_stamps.h"
#include "samples/stampshow/stamps.h"

int main() {
  using namespace quillet::samples;
  ignoreBrokenPipes();
  const std::string identifier = randomIdentifier();
  printStamps(buildStamps, identifier);
  return 0;
}
