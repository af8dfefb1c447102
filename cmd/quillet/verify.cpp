#include "cmd/quillet/verify.h"

#include "cmd/quillet/trust_stage.h"
#include "pkg/provenance/refs.h"
#include "pkg/provenance/sys/output.h"

namespace quillet {

Result<Bytes> runClaimStage(const DsseEnvelope& env, std::string_view artifactHash, std::string_view branch,
                            std::optional<std::string_view> tag, std::optional<std::string_view> versiontag) {
  if (auto s = VerifyProvenance(env, artifactHash); !s) return fail(s.error());
  // The branch is checked also when a tag or a version is expected.
  if (auto s = VerifyBranch(env, branch); !s) return fail(s.error());
  if (tag) {
    if (auto s = VerifyTag(env, *tag); !s) return fail(s.error());
  } else if (versiontag) {
    if (auto s = VerifyVersionedTag(env, *versiontag); !s) return fail(s.error());
  }
  return decodePayload(env);
}

Status verify(const net::Context& ctx, ByteView provenance, std::string_view artifactHash, std::string_view source,
              std::string_view branch, std::optional<std::string_view> tag,
              std::optional<std::string_view> versiontag) {
  auto env = runTrustStage(ctx, provenance, artifactHash, source);
  if (!env) return fail(env.error());
  auto statement = runClaimStage(*env, artifactHash, branch, tag, versiontag);
  if (!statement) return fail(statement.error());
  std::string out = toText(*statement);
  out.push_back('\n');
  if (auto st = sys::writeStdout(out); !st) return fail(errorf("writing the statement: %w", st.error()));
  return {};
}

}  // namespace quillet
