// The statement readers and ref checks run on one envelope, with the
// properties that tie them together.
#pragma once

#include <string>

#include "fuzz/require.h"
#include "pkg/provenance/refs.h"
#include "pkg/provenance/statement.h"

namespace quillet::fuzz {

inline std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Every reader decodes the payload afresh, so each call costs a full JSON
// read: `pick` chooses the one expected version tried here.
inline void checkStatementReaders(const DsseEnvelope& env, size_t pick) {
  const auto statement = decodeStatement(env);
  const auto digest = getSha256Digest(env);
  require(statement.has_value() || !digest.has_value(), "no digest without a decodable statement");
  if (digest && !digest->empty()) {
    require(VerifyProvenance(env, upper(*digest)).has_value(), "the recorded digest verifies, ignoring case");
  } else {
    (void)VerifyProvenance(env, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  }

  const std::string heads = "refs/heads/", tags = "refs/tags/";
  if (auto branch = getBranch(env); branch && branch->starts_with(heads)) {
    require(VerifyBranch(env, branch->substr(heads.size())).has_value(), "the recorded branch verifies");
  }
  if (auto tag = getTag(env); tag && tag->starts_with(tags)) {
    require(VerifyTag(env, tag->substr(tags.size())).has_value(), "the recorded tag verifies");
  }
  const char* const versions[] = {"v1", "v1.2", "v1.2.3", "v1.2.3-rc.1"};
  (void)VerifyVersionedTag(env, versions[pick % 4]);
}

}  // namespace quillet::fuzz
