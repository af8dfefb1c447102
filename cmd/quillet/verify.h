// The verification sequence: the trust stage, then the claim stage (subject
// digest, branch, tag or version), then the statement on standard output.
#pragma once

#include <optional>
#include <string_view>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/net/context.h"
#include "pkg/provenance/statement.h"
#include "pkg/provenance/sys/debug_account.h"

namespace quillet {

// The claim stage on an envelope the trust stage has vouched for, in this
// order: VerifyProvenance with `artifactHash`; VerifyBranch with `branch`
// (always); VerifyTag when `tag` is given, else VerifyVersionedTag when
// `versiontag` is given. Returns the decoded statement to print. Errors are
// the checks' own, unchanged, or "%w: decoding payload" with
// ErrorInvalidDssePayload.
Result<Bytes> runClaimStage(const DsseEnvelope& env, std::string_view artifactHash, std::string_view branch,
                            std::optional<std::string_view> tag, std::optional<std::string_view> versiontag);

// Runs the trust stage and the claim stage; when both pass, writes the
// decoded statement and a newline to standard output in one write. The
// first failure is returned unchanged and nothing is written. When the
// statement cannot be written, fails with "writing the statement: %w" and
// the system's description of the write error. `debug` is the trust stage's.
Status verify(const net::Context& ctx, ByteView provenance, std::string_view artifactHash, std::string_view source,
              std::string_view branch, std::optional<std::string_view> tag, std::optional<std::string_view> versiontag,
              const sys::DebugAccount& debug);

}  // namespace quillet
