#include "cmd/quillet/trust_stage.h"

namespace quillet {

// Until the log, certificate and workflow checks are wired in, nothing can
// be trusted: every verification fails here.
Result<DsseEnvelope> runTrustStage(const net::Context&, ByteView, std::string_view, std::string_view) {
  return fail("transparency log verification is not available in this build");
}

}  // namespace quillet
