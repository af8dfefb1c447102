// What every sample program prints first: its build stamps and a freshly
// drawn random identifier, one unbuffered write per line.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillet::samples {

// Fills `out` completely and returns true, or returns false when it cannot.
using RandomSource = std::function<bool(std::span<unsigned char> out)>;

// The kernel's secure random source (getrandom); false when it fails or
// delivers fewer bytes than asked for.
bool systemRandom(std::span<unsigned char> out);

// A random (version 4, RFC 4122 variant) identifier as 32 lower-case hex
// digits without separators, drawn from `source`; the empty text when the
// source fails.
std::string randomIdentifier(const RandomSource& source = systemRandom);

// Writes `line` and a newline to `fd` in one write. Errors, a closed or
// broken descriptor included, are ignored.
void writeLine(int fd, std::string_view line);

// Makes writes to a pipe whose reader is gone fail instead of killing the
// process, so that `writeLine` can ignore them. Call first thing in main.
void ignoreBrokenPipes();

// The values fixed at build time; `main` only for the builds that carry it.
struct Stamps {
  std::string_view gitBranch;
  std::string_view gitTag;
  std::string_view gitVersion;
  std::string_view gitCommit;
  std::optional<std::string_view> gitMain;
};

// Writes "GitBranch: ", "GitTag: ", "GitVersion: ", "GitCommit: " (and
// "GitMain: ") lines with their stamps, then "Hello world: " and
// `identifier`, to standard output.
void printStamps(const Stamps& stamps, std::string_view identifier);

}  // namespace quillet::samples
