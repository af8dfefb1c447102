// In-toto statements as the trusted builder publishes them, for the
// end-to-end world.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quillet::e2e {

inline constexpr const char* kPayloadType = "application/vnd.in-toto+json";
inline constexpr const char* kPredicateType = "https://vesk.example/provenance/v0.2";

// The CI run environment of a build of `ref` ("refs/heads/NAME").
nlohmann::json branchBuild(const std::string& ref);
// The CI run environment of a tag build of `ref` ("refs/tags/NAME") pushed
// from the branch `baseRef` ("refs/heads/NAME"): an empty "github_base_ref"
// and the branch in the push event's "base_ref".
nlohmann::json tagBuild(const std::string& ref, const std::string& baseRef);

// A complete statement whose first subject records `subjectSha256` and whose
// predicate records `environment`.
nlohmann::json statement(const std::string& subjectSha256, const nlohmann::json& environment);

}  // namespace quillet::e2e
