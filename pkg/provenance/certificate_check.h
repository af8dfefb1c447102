// The signing certificate check: does a certificate taken from a log entry
// chain to the trusted CA, name GitHub Actions' token issuer and carry valid
// embedded certificate timestamps? On success it yields the verifier of the
// certificate's key.
#pragma once

#include "pkg/provenance/crypto/certificate.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/trust/loaders.h"

namespace quillet {

// In this order, the first failure ending it:
//  1. the verifier from the certificate's key (ECDSA, RSA or Ed25519);
//     no extension may appear twice, and no URI subject alternative name
//     may hold a control character (U+0000 to U+001F, U+007F);
//  2. X.509 path validation at the certificate's NotBefore, anchored only in
//     the `roots.roots` whose window holds it (roots.rootsAt), with `roots.intermediates` offered as untrusted
//     candidates (never the system's CA store, never a partial chain); every
//     certificate on the path that lists extended key usages must list code
//     signing or any usage;
//  3. the first extension 1.3.6.1.4.1.57264.1.1 must equal trustedTokenIssuer
//     byte for byte;
//  4. each embedded SCT must verify (RFC 6962, precertificate entry, issuer =
//     the second certificate of the validated path) with the CT key whose log
//     ID equals the SCT's and whose window holds the SCT's time, as for an
//     unknown log otherwise (trust.ctLogKeys(), asked only for a certificate
//     that carries at least one SCT; its error ends the check). Before the SCTs are checked, "**Info** Multiple
//     valid certificate chains found. Selecting the first to verify the
//     SCT.\n" goes to standard error when more than one root completes a
//     valid path; each SCT verified with a key whose status is not active
//     writes "**Info** Successfully verified embedded SCT using an expired
//     verification key\n". A certificate without an SCT list passes this step.
// Errors name the failing step; none carries a sentinel.
// The path is validated once; other roots are tried on their own only when
// their name could complete a path, to count the valid chains.
Result<crypto::SignatureVerifier> checkSigningCertificate(const crypto::Certificate& cert,
                                                          const trust::CertificateRoots& roots,
                                                          trust::TrustSources& trust);

}  // namespace quillet
