/*
 * Builds the error values that the library wraps with "%w" and that callers recognise by identity,
 * not by text. They are namespace-scope objects made at start-up, so static initialisers in other
 * translation units must not rely on them being ready.
 */
#include "pkg/provenance/errors/sentinels.h"

namespace quillet {

// Defined in catalogue order; within one translation unit they are made in
// this order at start-up.
const Error ErrorInvalidDssePayload = Error::sentinel("invalid DSSE envelope payload");
const Error ErrorMismatchBranch = Error::sentinel("branch used to generate the binary does not match provenance");
const Error ErrorMismatchRepository =
    Error::sentinel("repository used to generate the binary does not match provenance");
const Error ErrorMismatchTag = Error::sentinel("tag used to generate the binary does not match provenance");
const Error ErrorMismatchVersionedTag = Error::sentinel("tag used to generate the binary does not match provenance");
const Error ErrorInvalidSemver = Error::sentinel("invalid semantic version");
const Error ErrorRekorSearch = Error::sentinel("error searching rekor entries");
const Error errorMismatchHash = Error::sentinel("binary artifact hash does not match provenance subject");
// verifyTrustedBuilderRef wraps this for two failures, a ref outside "refs/tags/" and a tag not of
// the form vX.Y.Z, so only the message tells them apart.
const Error errorInvalidRef = Error::sentinel("invalid ref");
const Error errorMalformedWorkflowURI = Error::sentinel("malformed URI for workflow");
const Error ErrorUntrustedReusableWorkflow = Error::sentinel("untrusted reusable workflow");
const Error ErrorNoValidRekorEntries = Error::sentinel("could not find a matching valid signature entry");

}  // namespace quillet
