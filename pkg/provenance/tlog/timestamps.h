// An entry's RFC 3161 timestamps judged against the trusted timestamp
// authorities: the source of an entry's time where the log gives none.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/certificate.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/trust/trusted_root.h"

namespace quillet::tlog {

// Verifies every one of `timestamps` (DER TimeStampResp or TimeStampToken)
// as a stamp over `signature` (crypto::SignedTimestamp::verify) by one of
// `authorities`: its anchor trusted, its other certificates offered as
// untrusted, its window holding the genTime. Gives the genTimes in order.
// Errors, for the first timestamp no authority verifies: an authority's
// refusal ("timestamp imprint does not match the signature" before
// "timestamp does not verify: …" before "timestamp authority not trusted at
// …"); "timestamp authority not trusted at <genTime>: outside its window" when
// only an authority's window refuses it; "timestamp authority not trusted at
// <genTime>: no timestamp authority is trusted" when there is none; and
// SignedTimestamp::fromDer's.
Result<std::vector<std::int64_t>> verifyTimestamps(std::span<const Bytes> timestamps, ByteView signature,
                                                   std::span<const trust::TrustedAuthority> authorities);

// Each of `times` lies inside `cert`'s validity, ends included. Error:
// "timestamp outside the certificate's validity: %d not in [%d, %d]".
Status checkTimesInValidity(std::span<const std::int64_t> times, const crypto::Certificate& cert);

}  // namespace quillet::tlog
