// The trust stage of a verification: establishes that a trusted workflow of
// `source` signed the provenance, recorded in the transparency log under
// the artifact's hash, and yields the parsed envelope.
#pragma once

#include <string_view>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/net/context.h"
#include "pkg/provenance/statement.h"
#include "pkg/provenance/sys/debug_account.h"

namespace quillet {

// The public transparency log every verification asks; nothing changes it.
inline constexpr std::string_view defaultRekorAddr = "https://rekor.sigstore.dev";

// Returns the envelope that EnvelopeFromBytes makes of `provenance` (or, for
// a bundle, the bundle's envelope) once the log entry (asked of
// defaultRekorAddr; a bundle's own entries, verified offline, are never
// searched for), the signing certificate, the
// envelope's signature and the signing workflow have been verified. Writes
// the winning entry's line and the signing workflow's identity block to
// standard error; the block comes before the identity is judged. Any failure
// is returned unchanged; a parse error of the envelope is EnvelopeFromBytes's
// own. `debug` is told every entry passed over and every trust material that
// failed to load.
Result<DsseEnvelope> runTrustStage(const net::Context& ctx, ByteView provenance, std::string_view artifactHash,
                                   std::string_view source, const sys::DebugAccount& debug);

}  // namespace quillet
