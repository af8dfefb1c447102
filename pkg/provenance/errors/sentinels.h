// The library's catalogue of sentinel errors.
//
// Callers test a returned error with `is(err, ErrorX)`. Names beginning with
// `Error` are the library's interface; names beginning with `error` are raised
// only inside the library and are declared here so that its own tests can test
// identity too.
#pragma once

#include "pkg/provenance/errors/error.h"

namespace quillet {

extern const Error ErrorInvalidDssePayload;    // "invalid DSSE envelope payload"
extern const Error ErrorMismatchBranch;        // "branch used to generate the binary does not match provenance"
extern const Error ErrorMismatchRepository;    // "repository used to generate the binary does not match provenance"
extern const Error ErrorMismatchTag;           // "tag used to generate the binary does not match provenance"
extern const Error ErrorMismatchVersionedTag;  // same text as ErrorMismatchTag, other identity
extern const Error ErrorInvalidSemver;         // "invalid semantic version"
extern const Error ErrorRekorSearch;           // "error searching rekor entries"
extern const Error errorMismatchHash;          // "binary artifact hash does not match provenance subject"
extern const Error errorInvalidRef;            // "invalid ref"
extern const Error errorMalformedWorkflowURI;  // "malformed URI for workflow"
extern const Error ErrorUntrustedReusableWorkflow;  // "untrusted reusable workflow"
extern const Error ErrorNoValidRekorEntries;        // "could not find a matching valid signature entry"

}  // namespace quillet
