// The trust material only a trusted-root document gives: the second
// generation's log keys and the timestamp authorities.
#pragma once

#include <vector>

#include "pkg/provenance/trust/trusted_root.h"

namespace quillet::trust {

struct TimestampTrust {
  // False when the run reads no trusted root (the three SIGSTORE_* settings
  // and no QUILLET_TRUSTED_ROOT): timestamps then go unchecked, and an entry
  // of the second generation has no time.
  bool fromTrustedRoot = false;
  // The Ed25519 logs of `tlogs`: the second generation's, with their
  // windows and base URLs. Logs of other key kinds are not second-generation
  // logs quillet can check and are left out.
  std::vector<TrustedLog> secondGenerationLogs;
  std::vector<TrustedAuthority> timestampAuthorities;

  // From `root`; with `withLogs` false the logs are left out (the run's
  // log key is a file of its own, and a repository's logs must not add to it).
  static TimestampTrust of(const TrustedRoot& root, bool withLogs);
};

}  // namespace quillet::trust
