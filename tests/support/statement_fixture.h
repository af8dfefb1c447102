// Envelopes, statements and subject digests for the tests of the statement
// reader, the ref checks and the claim stage.
#pragma once

#include <string>
#include <string_view>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/statement.h"

namespace quillet::testing {

// SHA-256 of the empty file, and of another content ("foo").
inline constexpr std::string_view kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
inline constexpr std::string_view kOtherHash = "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae";

// An envelope whose payload is the base64 of `statement`.
inline DsseEnvelope envelopeOf(std::string_view statement) {
  DsseEnvelope e;
  e.payloadType = "application/vnd.in-toto+json";
  e.payload = base64::encode(asBytes(statement));
  return e;
}

// A complete statement recording `environment` (a JSON text) as the CI run
// environment and `sha256` as the first subject's digest.
inline std::string statementWith(std::string_view environment, std::string_view sha256 = kEmptyHash) {
  return R"({"_type":"https://in-toto.io/Statement/v0.1",
 "predicateType":"https://vesk.example/provenance/v0.2",
 "subject":[{"name":"artifact","digest":{"sha256":")" +
         std::string(sha256) + R"("}}],
 "predicate":{"builder":{"id":"https://example.test/builder"},"buildType":"https://example.test/type",
  "invocation":{"configSource":{"uri":"git+https://example.test/repo","digest":{"sha1":"abc"},"entryPoint":"w.yml"},
   "parameters":{},"environment":)" +
         std::string(environment) + R"(},
  "buildConfig":{"steps":[{"command":["make"]}]},
  "metadata":{"buildInvocationID":"1-1","buildStartedOn":"2023-01-31T12:00:00Z","buildFinishedOn":null,
   "completeness":{"parameters":true,"environment":false,"materials":false},"reproducible":false},
  "materials":[{"uri":"git+https://example.test/repo","digest":{"sha1":"abc"}}]}})";
}

// Run environments of a branch build and of a tag build.
inline std::string branchBuild(std::string_view ref) {
  return R"({"github_ref_type":"branch","github_ref":")" + std::string(ref) + R"(","github_base_ref":""})";
}
inline std::string tagBuild(std::string_view ref, std::string_view baseRef = "refs/heads/main") {
  return R"({"github_ref_type":"tag","github_ref":")" + std::string(ref) + R"(","github_base_ref":")" +
         std::string(baseRef) + R"(","github_event_name":"push"})";
}

}  // namespace quillet::testing
