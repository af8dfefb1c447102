// Peak memory and time of reading one log answer of a given shape and size,
// as the log client reads it: decoded (JSON or YAML) and then taken apart
// into the operation's records, or for an error body rendered for its line.
// Usage: bench_answer SHAPE MIB      (bench_answer list: the shapes)
// Prints: shape, body bytes, outcome, seconds, and the peak RSS the reading
// added over the body itself, as a multiple of the body's size. The promise
// is at most 8x the body, plus 64 KiB.
#include "pkg/provenance/net/answer.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/provenance/tlog/log_client.h"

namespace {

using quillet::tlog::decodeLogEntryAnswer;
using quillet::tlog::decodeLogInfoAnswer;
using quillet::tlog::decodeSearchIndexAnswer;

long peakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Appends `item(i)` for i = 0, 1, ... until `out` holds `bytes` bytes, then
// `close` in place of the last separator.
void fill(std::string& out, size_t bytes, const std::function<std::string(size_t)>& item, char close) {
  out.reserve(bytes + 256);  // one buffer: building the body sets no peak of its own
  for (size_t i = 0; out.size() < bytes; ++i) out += item(i);
  out.back() = close;
}

std::string key(size_t i, size_t width) {
  std::string k = std::to_string(i);
  return std::string(width > k.size() ? width - k.size() : 0, 'k') + k;
}

// The outcome of one reading: "read" or "refused".
template <class R>
const char* outcome(const R& r) {
  return r ? "read" : "refused";
}

struct Shape {
  std::string_view name;
  std::string_view contentType;
  std::function<std::string(size_t bytes)> body;
  std::function<const char*(std::string_view contentType, std::string_view body)> read;
};

const char* readEntry(std::string_view type, std::string_view body) {
  return outcome(decodeLogEntryAnswer(type, body));
}
const char* readInfo(std::string_view type, std::string_view body) { return outcome(decodeLogInfoAnswer(type, body)); }
const char* readSearch(std::string_view type, std::string_view body) {
  return outcome(decodeSearchIndexAnswer(type, body));
}
const char* readAny(std::string_view type, std::string_view body) {
  return outcome(quillet::net::decodeAnswer(type, body));
}

const Shape kShapes[] = {
    // An entry answer whose one body is an array of short texts.
    {"entry-texts", "application/json",
     [](size_t bytes) {
       std::string out = "{\"" + std::string(64, 'a') + "\":{\"body\":[";
       fill(
           out, bytes, [](size_t) { return std::string("\"abcdefghijkl\","); }, ']');
       return out + "}}";
     },
     readEntry},
    // An entry answer of null records under 24-byte IDs.
    {"entry-nulls", "application/json",
     [](size_t bytes) {
       std::string out = "{";
       fill(
           out, bytes, [](size_t i) { return "\"" + key(i, 24) + "\":null,"; }, '}');
       return out;
     },
     readEntry},
    // The same in YAML.
    {"yaml-nulls", "application/yaml",
     [](size_t bytes) {
       std::string out;
       fill(
           out, bytes, [](size_t i) { return key(i, 22) + ": ~\n"; }, '\n');
       return out;
     },
     readEntry},
    // A log info padded with empty inactive shards.
    {"info-shards", "application/json",
     [](size_t bytes) {
       std::string out = "{\"inactiveShards\":[";
       fill(
           out, bytes, [](size_t) { return std::string("{         },"); }, ']');
       return out + "}";
     },
     readInfo},
    // A search answer of one long ID.
    {"search-id", "application/json",
     [](size_t bytes) {
       std::string out;
       out.reserve(bytes + 256);
       out += "[\"";
       out.append(bytes, 'a');
       return out += "\"]";
     },
     readSearch},
    // A search answer of many short IDs.
    {"search-ids", "application/json",
     [](size_t bytes) {
       std::string out = "[";
       fill(
           out, bytes, [](size_t) { return "\"" + std::string(8, 'a') + "\","; }, ']');
       return out;
     },
     readSearch},
    // An error body whose message is C1 control characters, rendered.
    {"error-c1", "application/json",
     [](size_t bytes) {
       std::string out = "{\"code\":404,\"message\":\"";
       out.reserve(bytes + 256);
       while (out.size() < bytes) out += "\xc2\x85";
       return out + "\"}";
     },
     [](std::string_view type, std::string_view body) {
       return quillet::tlog::renderErrorBody(type, body).size() < (8u << 10) ? "rendered" : "long";
     }},
    // Generic shapes, decoded only.
    {"tiny-values", "application/json",
     [](size_t bytes) {
       std::string out = "[";
       fill(
           out, bytes, [](size_t) { return std::string("0,"); }, ']');
       return out;
     },
     readAny},
    {"tiny-members", "application/json",
     [](size_t bytes) {
       std::string out = "{";
       fill(
           out, bytes, [](size_t i) { return "\"" + std::to_string(i) + "\":0,"; }, '}');
       return out;
     },
     readAny},
    {"yaml-aliases", "application/yaml",
     [](size_t bytes) {
       std::string out = "a: &a " + std::string(bytes / 2, 'x') + "\nb: [";
       while (out.size() < bytes) out += "*a, ";
       return out + "*a]\n";
     },
     readAny},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "list") {
    for (const Shape& s : kShapes) std::printf("%.*s\n", static_cast<int>(s.name.size()), s.name.data());
    return 0;
  }
  const Shape* shape = nullptr;
  for (const Shape& s : kShapes) {
    if (argc == 3 && s.name == argv[1]) shape = &s;
  }
  if (shape == nullptr) {
    std::fprintf(stderr, "usage: %s SHAPE MIB | list\n", argv[0]);
    return 2;
  }
  const std::string text = shape->body(static_cast<size_t>(std::atof(argv[2]) * (1 << 20)));
  const long before = peakRssKiB();
  const auto start = std::chrono::steady_clock::now();
  const char* result = shape->read(shape->contentType, text);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long added = peakRssKiB() - before;
  std::printf("%-13s %10zu bytes  %-8s %7.3f s  peak +%.2fx the body (+%ld KiB)\n", argv[1], text.size(), result,
              seconds, 1024.0 * static_cast<double>(added) / static_cast<double>(text.size()), added);
  return 0;
}
