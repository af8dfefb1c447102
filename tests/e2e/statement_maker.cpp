/*
 * Builds the in-toto statements used by the end-to-end tests and the CI environments recorded in
 * them. branchBuild() or tagBuild() supplies an environment, which statement() embeds unchanged
 * while copying its github_ref into the config source URI and the material URI. One commit
 * constant feeds the environments and both source digests, so these agree unless the caller alters
 * the JSON.
 */
#include "tests/e2e/statement_maker.h"

namespace quillet::e2e {
namespace {

constexpr const char* kSourceUri = "git+https://github.com/octo/app";
constexpr const char* kSourceCommit = "8c4b7e51d1a1c3b8f3f6c02d9a1e7d6b5c4a3f21";

}  // namespace

nlohmann::json branchBuild(const std::string& ref) {
  // The event's base_ref is present as JSON null, whereas tagBuild() puts a branch there.
  return {{"github_ref_type", "branch"},
          {"github_ref", ref},
          {"github_base_ref", ""},
          {"github_event_name", "push"},
          {"github_event_payload", {{"ref", ref}, {"base_ref", nullptr}}},
          {"github_sha1", kSourceCommit},
          {"github_run_id", "4321"}};
}

nlohmann::json tagBuild(const std::string& ref, const std::string& baseRef) {
  return {{"github_ref_type", "tag"},
          {"github_ref", ref},
          {"github_base_ref", ""},
          {"github_event_name", "push"},
          {"github_event_payload", {{"ref", ref}, {"base_ref", baseRef}}},
          {"github_sha1", kSourceCommit},
          {"github_run_id", "4322"}};
}

nlohmann::json statement(const std::string& subjectSha256, const nlohmann::json& environment) {
  // value() throws on anything but an object, so a null or other non-object environment gives an
  // empty ref and URIs that end in a bare "@". With "refs/heads/main" they end in
  // "@refs/heads/main". A github_ref that is present but not a string still throws.
  const std::string ref = environment.is_object() ? environment.value("github_ref", "") : "";
  return {
      {"_type", "https://in-toto.io/Statement/v0.1"},
      {"predicateType", kPredicateType},
      {"subject", {{{"name", "app-linux-amd64"}, {"digest", {{"sha256", subjectSha256}}}}}},
      {"predicate",
       {{"builder",
         {{"id", "https://github.com/torvane/brackenforge/.github/workflows/builder_go_vesk3.yml@refs/tags/v1.2.3"}}},
        {"buildType", "https://vesk.example/go@v1"},
        {"invocation",
         {{"configSource",
           {{"uri", std::string(kSourceUri) + "@" + ref},
            {"digest", {{"sha1", kSourceCommit}}},
            {"entryPoint", ".github/workflows/release.yml"}}},
          {"parameters", nlohmann::json::object()},
          {"environment", environment}}},
        {"buildConfig", {{"version", 1}}},
        {"metadata",
         {{"buildInvocationID", "4321-1"},
          {"buildStartedOn", "2026-12-01T10:00:00Z"},
          {"buildFinishedOn", "2026-12-01T10:02:30.5Z"},
          {"completeness", {{"parameters", true}, {"environment", false}, {"materials", false}}},
          {"reproducible", false}}},
        {"materials", {{{"uri", std::string(kSourceUri) + "@" + ref}, {"digest", {{"sha1", kSourceCommit}}}}}}}},
  };
}

}  // namespace quillet::e2e
