// The flag list quillet writes for `-h` and before a command-line error,
// as the in-process and the binary tests both expect it.
#pragma once

#include <string>

namespace quillet::testing {

// The usage text for a program started as `program`.
inline std::string quilletUsage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -artifact-path string\n"
         "    \tpath to an artifact to verify\n"
         "  -branch string\n"
         "    \texpected branch the binary was compiled from (default \"main\")\n"
         "  -provenance string\n"
         "    \tpath to a provenance file\n"
         "  -source string\n"
         "    \texpected source repository that should have produced the binary, e.g. github.com/some/repo\n"
         "  -tag string\n"
         "    \t[optional] expected tag the binary was compiled from\n"
         "  -versioned-tag string\n"
         "    \t[optional] expected version the binary was compiled from. Uses semantic version to match the tag\n";
}

}  // namespace quillet::testing
