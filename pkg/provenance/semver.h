// Semantic versions as accepted for an expected version: "v" followed by
// MAJOR, MAJOR.MINOR or MAJOR.MINOR.PATCH; only the full form may carry a
// prerelease ("-" and dot-separated identifiers) and then a build part ("+"
// and dot-separated identifiers). Numbers and numeric prerelease
// identifiers have no leading zeros; identifiers are non-empty and made of
// ASCII letters, digits and "-".
#pragma once

#include <string>
#include <string_view>

namespace quillet::semver {

// Whether `v` is a valid version by the grammar above.
bool isValid(std::string_view v);

// "v" and the major number ("v1" for "v1.2.3-rc1"); empty when invalid.
std::string major(std::string_view v);

// Empty when invalid; else `v` without its build part, shorthands padded
// with zeros ("v1" -> "v1.0.0", "v1.2" -> "v1.2.0"); the prerelease stays.
std::string canonical(std::string_view v);

}  // namespace quillet::semver
