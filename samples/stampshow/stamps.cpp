/*
 * Takes random bytes from the kernel, shapes sixteen of them into an identifier and prints it
 * below the build stamps. randomIdentifier accepts any byte source, and printStamps sends each
 * line through writeLine. A failed write is not reported to the caller.
 */
#include "samples/stampshow/stamps.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace quillet::samples {

bool systemRandom(std::span<unsigned char> out) {
  size_t got = 0;
  while (got < out.size()) {
    // getrandom may deliver less than asked, so each round asks for the remainder, behind the
    // bytes already got.
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::string randomIdentifier(const RandomSource& source) {
  unsigned char b[16] = {};
  if (!source(std::span<unsigned char>(b))) return {};
  // Only the high bits are forced: 0xff in b[6] becomes 0x4f and in b[8] 0xbf, so digit 13 is 4
  // and digit 17 is one of 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char c : b) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0f]);
  }
  return out;
}

void writeLine(int fd, std::string_view line) {
  // Joined first, so that one write can carry both; the loop goes round again only after a partial
  // or interrupted write.
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void printStamps(const Stamps& stamps, std::string_view identifier) {
  auto line = [](std::string_view label, std::string_view value) {
    std::string text(label);
    text.push_back(' ');
    text.append(value);
    writeLine(STDOUT_FILENO, text);
  };
  line("GitBranch:", stamps.gitBranch);
  line("GitTag:", stamps.gitTag);
  line("GitVersion:", stamps.gitVersion);
  line("GitCommit:", stamps.gitCommit);
  if (stamps.gitMain) line("GitMain:", *stamps.gitMain);
  line("Hello world:", identifier);
}

}  // namespace quillet::samples
