// X.509 path validation for code signing, on OpenSSL's verifier.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pkg/provenance/crypto/certificate.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::crypto {

// A validated certification path: the leaf first, the trust anchor last.
// Each element is the very certificate it was built from (the leaf, one of
// the anchors, one of the intermediates), not a copy.
using CertificatePath = std::vector<Certificate>;

// Validates a path from `leaf` to one of `anchors` at the time `at` (Unix
// seconds), with `intermediates` offered as untrusted candidates. Only
// `anchors` are trusted: never the system's CA store, never a partial chain.
// Every certificate on the path that lists extended key usages must list
// code signing or any usage; one listing only usages OpenSSL does not know
// fails too. Returns the path OpenSSL built.
// Errors: "certificate chain: <OpenSSL's reason>" when no valid path exists;
// "certificate <i> of the chain does not allow code signing" (i counted
// from the leaf, 0); set-up failures ("cannot set up path validation",
// "cannot add a trusted root", "cannot add an intermediate", with OpenSSL's
// reason when it gives one).
Result<CertificatePath> validateCodeSigningPath(const Certificate& leaf, std::span<const Certificate> anchors,
                                                std::span<const Certificate> intermediates, std::int64_t at);

// True when `root` alone, with `intermediates`, completes a path that
// validateCodeSigningPath accepts. A root whose subject is the issuer of
// neither the leaf nor any intermediate is answered without a validation.
bool completesPath(const Certificate& root, const Certificate& leaf, std::span<const Certificate> intermediates,
                   std::int64_t at);

// The certificates as the stack OpenSSL takes for untrusted candidates: a
// stack holding a reference to each. Errors: "cannot set up path
// validation", "cannot add an intermediate".
Result<ssl::X509Stack> certificateStack(std::span<const Certificate> intermediates);

// True when `path` ends in `root` itself (the same certificate, not merely
// an equal one).
bool anchoredIn(const CertificatePath& path, const Certificate& root);

}  // namespace quillet::crypto
