#include "pkg/provenance/trust/timestamp_trust.h"

namespace quillet::trust {

TimestampTrust TimestampTrust::of(const TrustedRoot& root, bool withLogs) {
  TimestampTrust out;
  out.fromTrustedRoot = true;
  if (withLogs) {
    for (const TrustedLog& log : root.tlogs) {
      if (log.key.type() == crypto::KeyType::kEd25519) out.secondGenerationLogs.push_back(log);
    }
  }
  out.timestampAuthorities = root.timestampAuthorities;
  return out;
}

Result<TrustedRoot> trustedRootFromRepository(TrustRootClient& client) {
  constexpr const char* kTarget = "trusted_root.json";
  auto info = client.targetInfo(kTarget);
  if (!info) return fail(info.error());
  auto text = client.readTarget(*info);
  if (!text) return fail(text.error());
  return TrustedRoot::parse(*text, kTarget);
}

}  // namespace quillet::trust
