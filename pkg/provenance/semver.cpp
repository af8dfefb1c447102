/*
 * Reads a version from left to right with a string_view as the cursor, which the take functions
 * shorten as they accept text. parse is the one place that knows the grammar; the public functions
 * each run it again and build their answer from its result. Numbers stay text and are never
 * converted, so their length cannot overflow anything.
 */
#include "pkg/provenance/semver.h"

#include <optional>

namespace quillet::semver {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// A number without leading zeros at the start of `s`; advances past it.
bool takeNumber(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isDigit(s[n])) ++n;
  // "0" passes but "01" does not. `s` is left as it was on failure.
  if (n == 0 || (n > 1 && s[0] == '0')) return false;
  s.remove_prefix(n);
  return true;
}

// Dot-separated identifiers up to the end of `s` or (when `stopAtPlus`) a
// "+"; advances past them.
bool takeIdentifiers(std::string_view& s, bool numericNoLeadingZero, bool stopAtPlus) {
  while (true) {
    size_t n = 0;
    bool allDigits = true;
    while (n < s.size() && isIdentChar(s[n])) {
      allDigits = allDigits && isDigit(s[n]);
      ++n;
    }
    if (n == 0) return false;
    // Refuses "rc.01" but lets "rc.0" and "0a" pass; build parts skip this rule, so "+001" is
    // valid.
    if (numericNoLeadingZero && allDigits && n > 1 && s[0] == '0') return false;
    s.remove_prefix(n);
    if (s.empty() || (stopAtPlus && s[0] == '+')) return true;
    if (s[0] != '.') return false;
    s.remove_prefix(1);
  }
}

struct Parsed {
  // Views the text given to parse, so it must not outlive that text.
  std::string_view major;  // digits
  int numbers = 0;         // 1 to 3
  size_t buildAt = std::string_view::npos;
};

std::optional<Parsed> parse(std::string_view v) {
  const std::string_view whole = v;
  if (v.empty() || v[0] != 'v') return std::nullopt;
  v.remove_prefix(1);
  Parsed p;
  const std::string_view start = v;
  if (!takeNumber(v)) return std::nullopt;
  p.major = start.substr(0, start.size() - v.size());
  p.numbers = 1;
  while (p.numbers < 3 && !v.empty() && v[0] == '.') {
    v.remove_prefix(1);
    if (!takeNumber(v)) return std::nullopt;
    ++p.numbers;
  }
  if (v.empty()) return p;
  if (p.numbers < 3) return std::nullopt;
  if (v[0] == '-') {
    v.remove_prefix(1);
    if (!takeIdentifiers(v, true, true)) return std::nullopt;
  }
  if (v.empty()) return p;
  if (v[0] != '+') return std::nullopt;
  // Counted from the "v" and taken before the "+" is removed: for "v1.2.3+b" it is 8 - 2 = 6, so
  // canonical keeps "v1.2.3".
  p.buildAt = whole.size() - v.size();
  v.remove_prefix(1);
  if (!takeIdentifiers(v, false, false)) return std::nullopt;
  return p;
}

}  // namespace

bool isValid(std::string_view v) { return parse(v).has_value(); }

std::string major(std::string_view v) {
  const auto p = parse(v);
  if (!p) return std::string();
  std::string out = "v";
  out += p->major;
  return out;
}

std::string canonical(std::string_view v) {
  const auto p = parse(v);
  if (!p) return {};
  if (p->buildAt != std::string_view::npos) return std::string(v.substr(0, p->buildAt));
  if (p->numbers == 1) return std::string(v) + ".0.0";
  if (p->numbers == 2) return std::string(v) + ".0";
  return std::string(v);
}

}  // namespace quillet::semver
