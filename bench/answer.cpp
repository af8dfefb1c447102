// Peak memory and time of decoding one log answer of a given shape and size.
// Usage: bench_answer SHAPE MIB
//   SHAPE: tiny-values | tiny-members | many-members | entry | ids | yaml-aliases
// Prints: shape, body bytes, outcome, decode seconds, and the peak RSS the
// decoding added over the body itself, as a multiple of the body's size.
#include "pkg/provenance/net/answer.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

long peakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string body(std::string_view shape, size_t bytes) {
  std::string out;
  out.reserve(bytes + 256);
  if (shape == "tiny-values") {
    out = "[";
    while (out.size() < bytes) out += "0,";
    out.back() = ']';
  } else if (shape == "tiny-members") {
    out = "{";
    for (size_t i = 0; out.size() < bytes; ++i) (out += '"') += std::to_string(i) + "\":0,";
    out.back() = '}';
  } else if (shape == "many-members") {
    out = "{";
    for (size_t i = 0; out.size() < bytes; ++i)
      (out += "\"k") += std::to_string(i) + "\":\"" + std::string(40, 'v') + "\",";
    out.back() = '}';
  } else if (shape == "entry") {
    out = "{\"" + std::string(64, 'a') + "\":{\"body\":\"" + std::string(bytes, 'A') + "\",\"logIndex\":1}}";
  } else if (shape == "ids") {
    out = "[";
    while (out.size() < bytes) (out += '"') += std::string(80, 'a') + "\",";
    out.back() = ']';
  } else if (shape == "yaml-aliases") {
    out = "a: &a " + std::string(bytes / 2, 'x') + "\nb: [";
    while (out.size() < bytes) out += "*a, ";
    out += "*a]\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SHAPE MIB\n", argv[0]);
    return 2;
  }
  const std::string_view shape = argv[1];
  const std::string text = body(shape, static_cast<size_t>(std::atof(argv[2]) * (1 << 20)));
  const long before = peakRssKiB();
  const auto start = std::chrono::steady_clock::now();
  auto got = quillet::net::decodeAnswer(shape.starts_with("yaml") ? "application/yaml" : "application/json", text);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long added = peakRssKiB() - before;
  std::printf("%-13s %10zu bytes  %-8s %7.3f s  peak +%.2fx the body\n", argv[1], text.size(),
              got ? "decoded" : "refused", seconds,
              1024.0 * static_cast<double>(added) / static_cast<double>(text.size()));
  return 0;
}
