#include "cmd/quillet/verify.h"

#include "cmd/quillet/trust_stage.h"
#include "pkg/provenance/refs.h"
#include "pkg/provenance/sys/output.h"

namespace quillet {

Result<Bytes> runClaimStage(const DsseEnvelope& env, std::string_view artifactHash, std::string_view branch,
                            std::optional<std::string_view> tag, std::optional<std::string_view> versiontag) {
  // One decoding serves every check: the first check reports a payload that
  // does not decode, as it would if it decoded the payload itself.
  auto payload = decodePayload(env);
  if (!payload) return fail(payload.error());
  auto statement = decodeStatementForChecks(*payload);
  if (!statement) return fail(statement.error());
  if (auto s = VerifyProvenance(*statement, artifactHash); !s) return fail(s.error());
  // The branch is checked also when a tag or a version is expected.
  if (auto s = VerifyBranch(*statement, branch); !s) return fail(s.error());
  if (tag) {
    if (auto s = VerifyTag(*statement, *tag); !s) return fail(s.error());
  } else if (versiontag) {
    if (auto s = VerifyVersionedTag(*statement, *versiontag); !s) return fail(s.error());
  }
  return payload;
}

Status verify(const net::Context& ctx, ByteView provenance, std::string_view artifactHash, std::string_view source,
              std::string_view branch, std::optional<std::string_view> tag, std::optional<std::string_view> versiontag,
              const sys::DebugAccount& debug) {
  auto env = runTrustStage(ctx, provenance, artifactHash, source, debug);
  if (!env) return fail(env.error());
  auto statement = runClaimStage(*env, artifactHash, branch, tag, versiontag);
  if (!statement) return fail(statement.error());
  // The line is written from the decoded bytes themselves, in one write.
  if (auto st = sys::writeLine(1, asText(*statement)); !st) {
    return fail(errorf("writing the statement: %w", st.error()));
  }
  return {};
}

}  // namespace quillet
