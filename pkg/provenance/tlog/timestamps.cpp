/*
 * Turns an entry's timestamps into verified times, and holds times against a certificate's
 * validity. A stamp is tried with one authority after another until one accepts both its signature
 * and its time. One refused stamp fails the whole list, while an empty list succeeds with no
 * times, so a caller that needs a time must check for that.
 */
#include "pkg/provenance/tlog/timestamps.h"

#include <ctime>
#include <optional>
#include <string>

#include "pkg/provenance/codec/rfc3339.h"
#include "pkg/provenance/crypto/timestamp.h"

namespace quillet::tlog {
namespace {

// How telling a refusal is: an authority that got as far as the imprint
// trusted the stamp's signer, so its word says the most.
int weight(const Error& e) {
  // The ranking goes by how the message begins, so rewording those errors where they are raised
  // changes which refusal gets reported.
  const std::string& m = e.message();
  if (m.starts_with("timestamp imprint")) return 3;
  if (m.starts_with("timestamp does not verify")) return 2;
  return 1;
}

Result<std::int64_t> verifyOne(ByteView der, ByteView signature, std::span<const trust::TrustedAuthority> authorities) {
  auto stamp = crypto::SignedTimestamp::fromDer(der);
  if (!stamp) return fail(stamp.error());
  const std::int64_t at = stamp->genTime();
  std::optional<Error> refusal;
  for (const trust::TrustedAuthority& authority : authorities) {
    // Each authority is offered as the sole anchor, so the window tested next belongs to the
    // authority that verified the stamp.
    Status st = stamp->verify(signature, std::span(&authority.anchor(), 1), authority.intermediates());
    if (st && authority.validFor.holds(at)) return at;
    Error why = st ? Error(errorf("timestamp authority not trusted at %s: outside its window", rfc3339::writeUtc(at)))
                   : st.error();
    // The strict comparison keeps the earliest among equals: weights 1, 3, 3 report the second
    // authority's refusal.
    if (!refusal || weight(why) > weight(*refusal)) refusal = std::move(why);
  }
  if (!refusal)
    return fail(
        errorf("timestamp authority not trusted at %s: no timestamp authority is trusted", rfc3339::writeUtc(at)));
  return fail(*refusal);
}

}  // namespace

Result<std::vector<std::int64_t>> verifyTimestamps(std::span<const Bytes> timestamps, ByteView signature,
                                                   std::span<const trust::TrustedAuthority> authorities) {
  std::vector<std::int64_t> times;
  for (const Bytes& der : timestamps) {
    auto at = verifyOne(der, signature, authorities);
    if (!at) return fail(at.error());
    times.push_back(*at);
  }
  return times;
}

Status checkTimesInValidity(std::span<const std::int64_t> times, const crypto::Certificate& cert) {
  for (const std::int64_t t : times) {
    if (t < cert.notBefore() || t > cert.notAfter()) {
      return fail(errorf("timestamp outside the certificate's validity: %d not in [%d, %d]", t, cert.notBefore(),
                         cert.notAfter()));
    }
  }
  return {};
}

}  // namespace quillet::tlog
