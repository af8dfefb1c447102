#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace quillet::testing {
namespace {

void apply(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

}  // namespace

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    // The first value seen is the one to restore, should a name come twice.
    saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) apply(name.c_str(), value);
}

}  // namespace quillet::testing
