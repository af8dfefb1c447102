/*
 * Copies the Ed25519 logs, when asked for, and the timestamp authorities out of a parsed trusted
 * root, which is left as it was.
 */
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

}  // namespace quillet::trust
