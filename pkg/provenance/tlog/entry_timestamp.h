// The log's signed entry timestamp: its promise to include an entry.
//
// The signed payload is the RFC 8785 canonical JSON of
//   {"body": <body as received>, "integratedTime": <int>, "logID": <text>,
//    "logIndex": <the entry's top-level (global) index>}
// and the timestamp is an ASN.1 DER ECDSA signature over its SHA-256.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/trust/loaders.h"

namespace quillet::tlog {

// The canonical payload text. Errors: "marshaling: %w" when the payload has
// no JSON form (e.g. a body with malformed UTF-8), "canonicalizing: %w" when
// the canonical scheme rejects it.
Result<std::string> signedEntryTimestampPayload(const nlohmann::json& body, std::int64_t integratedTime,
                                                std::int64_t logIndex, std::string_view logID);

// Checks `timestamp` against the payload with `key`. Errors: those of
// signedEntryTimestampPayload; "unable to verify" when the signature does not
// verify (or the key is no ECDSA key).
Status verifySignedEntryTimestamp(const nlohmann::json& body, std::int64_t integratedTime, std::int64_t logIndex,
                                  std::string_view logID, ByteView timestamp, const crypto::PublicKey& key);

// Checks `timestamp` with the trusted log keys, tried in no fixed order; the
// first key that verifies it and whose window holds `integratedTime` (the
// time the timestamp vouches for) wins. Errors: the last tried key's, "log
// key ID does not count at the entry's time T" for a key that verifies
// outside its window.
Status verifySignedEntryTimestamp(const trust::TrustedLogKeys& keys, const nlohmann::json& body,
                                  std::int64_t integratedTime, std::int64_t logIndex, std::string_view logID,
                                  ByteView timestamp);

}  // namespace quillet::tlog
