/*
 * Turns environment variables into flags and bounded second counts, with unusable text giving the
 * same result as a variable that is not set.
 */
#include "pkg/provenance/sys/settings.h"

#include <charconv>
#include <cstdlib>

namespace quillet::sys {

bool isTrue(std::string_view value) {
  return value == "1" || value == "t" || value == "T" || value == "TRUE" || value == "true" || value == "True";
}

bool onSetting(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && isTrue(v);
}

std::optional<std::chrono::seconds> secondsSetting(const char* name, std::chrono::seconds most) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  const std::string_view text(v);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  long long n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // A number too large for long long sets ec and leaves n at 0. With most = 60, "60" passes while
  // "0" and "61" give nullopt.
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > most.count()) return std::nullopt;
  return std::chrono::seconds(n);
}

}  // namespace quillet::sys
