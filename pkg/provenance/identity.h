// The signing workflow's identity, read from the signing certificate, and the
// checks that decide whether that workflow is trusted for a source repository.
#pragma once

#include <string>
#include <string_view>

#include "pkg/provenance/crypto/certificate.h"
#include "pkg/provenance/errors/error.h"

namespace quillet {

// Object identifiers of the workflow extensions of a signing certificate.
inline constexpr std::string_view kOidIssuer = "1.3.6.1.4.1.57264.1.1";
inline constexpr std::string_view kOidTrigger = "1.3.6.1.4.1.57264.1.2";
inline constexpr std::string_view kOidCallerHash = "1.3.6.1.4.1.57264.1.3";
inline constexpr std::string_view kOidCallerRepository = "1.3.6.1.4.1.57264.1.5";

// JSON keys, in field order: "caller", "commit", "job_workflow_ref",
// "trigger", "issuer".
struct WorkflowIdentity {
  std::string CallerRepository;   // owner/name of the repository that called the builder
  std::string CallerHash;         // commit of the caller's run
  std::string JobWobWorkflowRef;  // path of the URI name: "/<workflow path>@<ref>"
  std::string Trigger;            // the event that started the run
  std::string Issuer;             // the OIDC token issuer
};

// The raw value bytes, as text, of the first extension (in certificate
// order) whose dotted-decimal identifier equals `oid` exactly; empty when
// none does. An identifier that merely contains `oid` (…1.12 for …1.1) does
// not match.
std::string getExtension(const crypto::Certificate& cert, std::string_view oid);

// Fills an identity from the workflow extensions (a missing one leaves its
// field empty) and from the path of the first URI subject alternative name,
// percent-escapes decoded. Errors: "missing URI information from
// certificate"; a first URI that is not an absolute URL with a host by
// RFC 3986 (net::parseUrl), or whose decoded path would hold a control
// character, fails as "cannot parse URI <uri>: <reason>".
Result<WorkflowIdentity> GetWorkflowInfoFromCertificate(const crypto::Certificate& cert);

// Accepts the identity when its workflow (JobWobWorkflowRef up to the first
// "@", slashes trimmed) is one of trustedReusableWorkflows, its ref (after
// the "@", slashes trimmed) passes verifyTrustedBuilderRef, its issuer equals
// trustedTokenIssuer ignoring case, and its caller repository equals
// `source` (without a leading "github.com/") ignoring case. Errors, in that
// order: errorMalformedWorkflowURI ("%w: %s"), ErrorUntrustedReusableWorkflow
// ("%w: %s"), those of verifyTrustedBuilderRef, "untrusted token issuer: %s"
// (no sentinel), ErrorMismatchRepository ("%w: expected source '%s', got '%s'").
Status VerifyWorkflowIdentity(const WorkflowIdentity& id, std::string_view source);

// Accepts "refs/heads/main" (any case) when the caller repository is exactly
// trustedBuilderRepository or e2eTestRepository, and otherwise only
// "refs/tags/vX.Y.Z" with decimal numbers without leading zeros and nothing
// after them. Errors: errorInvalidRef with "%w: %s: not of the form
// 'refs/tags/name'" (the ref) or "%w: %s: not of the form vX.Y.Z" (the tag).
Status verifyTrustedBuilderRef(const WorkflowIdentity& id, std::string_view ref);

}  // namespace quillet
