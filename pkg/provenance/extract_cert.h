// Taking the signing certificate out of a verified log entry.
#pragma once

#include "pkg/provenance/crypto/certificate.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/tlog/log_client.h"

namespace quillet {

// Reads the entry's `body` (a JSON text of standard base64 of the proposed
// entry) and returns the one certificate of an "intoto" 0.0.1 entry.
//
// The proposed entry needs a non-empty text "kind" and a text "apiVersion".
// An "intoto" 0.0.1 entry needs "spec"."content" (an object whose optional
// "hash" and "payloadHash" objects each have "algorithm" "sha256" and a text
// "value", and whose optional "envelope" is text) and "spec"."publicKey"
// (standard base64 of PEM text: one "PUBLIC KEY" block, or one to ten
// certificates). A non-empty envelope must carry a DSSE signature that the
// key (the first certificate's) verifies, whatever its key IDs.
//
// Errors: a body that is no JSON text, bad base64 or JSON, a schema fault,
// an unknown kind or the envelope's signature (each its own message);
// "unexpected tlog entry type" for a "hashedrekord" entry or an "intoto" one
// of another version; the PEM text's blocks not all certificates; "unexpected
// number of cert pem tlog entry" for other than exactly one certificate.
Result<crypto::Certificate> extractCert(const tlog::LogEntry& entry);

}  // namespace quillet
