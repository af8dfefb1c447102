#include "cmd/quillet/trust_stage.h"

#include <string>

#include "cmd/quillet/identity_json.h"
#include "pkg/provenance/bundle/recognition.h"
#include "pkg/provenance/bundle/verification.h"
#include "pkg/provenance/identity.h"
#include "pkg/provenance/signature.h"
#include "pkg/provenance/sys/output.h"
#include "pkg/provenance/tlog/log_client.h"
#include "pkg/provenance/trust/loaders.h"

namespace quillet {

Result<DsseEnvelope> runTrustStage(const net::Context& ctx, ByteView provenance, std::string_view artifactHash,
                                   std::string_view source, const sys::DebugAccount& debug) {
  auto client = tlog::LogClient::create(defaultRekorAddr, tlog::LogLimits::fromEnvironment());
  if (!client) return fail(client.error());
  // The run's trust material, each kind loaded on first use and handed down.
  auto sources = trust::TrustSources::fromEnvironment(ctx, debug);

  // Two sources of evidence, one set of per-entry checks: a bundle carries
  // its own entries and is never searched for; any other file is an envelope
  // whose entries the log's search finds. Either writes the winning entry's
  // "Verified against tlog entry" line.
  auto recognised = bundle::recogniseBundle(provenance);
  if (!recognised) return fail(recognised.error());
  auto signedProvenance = *recognised
                              ? bundle::verifyBundleSignature(**recognised, sources, debug)
                              : VerifyProvenanceSignature(ctx, *client, sources, provenance, artifactHash, debug);
  if (!signedProvenance) return fail(signedProvenance.error());

  auto identity = GetWorkflowInfoFromCertificate(signedProvenance->certificate);
  if (!identity) return fail(identity.error());

  // Shown before it is judged, so that a rejected identity is visible too.
  sys::writeStderr("verified signature on VESK provenance produced at \n " + identityJson(*identity) + "\n");

  if (auto trusted = VerifyWorkflowIdentity(*identity, source); !trusted) return fail(trusted.error());
  return std::move(signedProvenance->envelope);
}

}  // namespace quillet
