// RFC 3161 time-stamp tokens, read and checked with OpenSSL's TS interface.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/certificate.h"
#include "pkg/provenance/crypto/ssl.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::crypto {

// A signed timestamp: a DER TimeStampResp, or the bare TimeStampToken one
// carries. Shared and immutable.
class SignedTimestamp {
 public:
  // Reads one DER TimeStampResp, else one DER TimeStampToken; trailing bytes
  // fail. Errors: "timestamp does not verify: cannot read a time-stamp
  // response or token"; "timestamp does not verify: the response holds no
  // token" for a response that grants none; "timestamp does not verify:
  // <reason>" when the token's time cannot be read.
  static Result<SignedTimestamp> fromDer(ByteView der);

  // The token's genTime, Unix seconds (a fraction of a second is dropped).
  std::int64_t genTime() const { return genTime_; }

  // Checks that the token is a granted, well-formed time-stamp whose
  // message imprint is SHA-256 of `message`, signed by a certificate that
  // allows time-stamping (the critical extended key usage, nothing else) on
  // a path to one of `anchors` valid at genTime. The token's own
  // certificates and `intermediates` are offered as untrusted candidates;
  // only `anchors` are trusted. Errors:
  //   "timestamp authority not trusted at <genTime, RFC 3339>: <reason>",
  //   "timestamp imprint does not match the signature",
  //   "timestamp does not verify: <OpenSSL's reason>".
  Status verify(ByteView message, std::span<const Certificate> anchors,
                std::span<const Certificate> intermediates) const;

 private:
  SignedTimestamp(std::shared_ptr<TS_RESP> response, std::shared_ptr<PKCS7> token, std::int64_t genTime)
      : response_(std::move(response)), token_(std::move(token)), genTime_(genTime) {}
  std::shared_ptr<TS_RESP> response_;  // null when a bare token was read
  std::shared_ptr<PKCS7> token_;       // null when a response was read
  std::int64_t genTime_ = 0;
};

}  // namespace quillet::crypto
