/*
 * Reads a workflow's identity from a signing certificate, then decides whether it may vouch for a
 * source repository. Reading does not judge the extensions: a missing issuer becomes an empty
 * string that is first compared in VerifyWorkflowIdentity. That check goes from workflow path to
 * ref, issuer and caller repository and stops at the first mismatch; trigger and commit are
 * carried along but not compared.
 */
#include "pkg/provenance/identity.h"

#include "pkg/provenance/builder.h"
#include "pkg/provenance/codec/fold.h"
#include "pkg/provenance/errors/sentinels.h"
#include "pkg/provenance/net/url.h"

namespace quillet {
namespace {

// The path of `uri` as a URL parser gives it: percent-escapes decoded, dot
// segments left as they stand.
Result<std::string> uriPath(const std::string& uri) {
  // The URI is split before decoding, so an escaped "?" (%3F) ends up inside the path and does not
  // start a query.
  auto parts = net::parseUrl(uri);
  if (!parts) return fail(errorf("cannot parse URI %s: %s", uri, parts.error().message()));
  auto path = net::decodePath(parts->path);
  if (!path) return fail(errorf("cannot parse URI %s: %s", uri, path.error().message()));
  return path;
}

std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool isVersionNumber(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  // A lone "0" passes, as does "10", but "01" does not.
  return s.size() == 1 || s[0] != '0';
}

// "v" and three dot-separated decimal numbers without leading zeros.
bool isReleaseTag(std::string_view tag) {
  if (!tag.starts_with('v')) return false;
  tag.remove_prefix(1);
  for (int part = 0; part < 3; ++part) {
    const size_t dot = tag.find('.');
    const std::string_view number = part < 2 ? tag.substr(0, dot) : tag;
    // Must come before the prefix is removed: with no dot found, dot + 1 would wrap to zero.
    if (part < 2 && dot == std::string_view::npos) return false;
    if (!isVersionNumber(number)) return false;
    if (part < 2) tag.remove_prefix(dot + 1);
  }
  return true;
}

}  // namespace

std::string getExtension(const crypto::Certificate& cert, std::string_view oid) {
  for (const auto& ext : cert.extensions()) {
    if (ext.oid == oid) return toText(ext.value);
  }
  return {};
}

Result<WorkflowIdentity> GetWorkflowInfoFromCertificate(const crypto::Certificate& cert) {
  const std::vector<std::string> uris = cert.uriNames();
  if (uris.empty()) return fail("missing URI information from certificate");
  auto path = uriPath(uris.front());
  if (!path) return fail(path.error());
  WorkflowIdentity id;
  id.CallerRepository = getExtension(cert, kOidCallerRepository);
  id.Issuer = getExtension(cert, kOidIssuer);
  id.Trigger = getExtension(cert, kOidTrigger);
  id.CallerHash = getExtension(cert, kOidCallerHash);
  id.JobWobWorkflowRef = std::move(*path);
  return id;
}

Status VerifyWorkflowIdentity(const WorkflowIdentity& id, std::string_view source) {
  const std::string_view ref = id.JobWobWorkflowRef;
  const size_t at = ref.find('@');
  if (at == std::string_view::npos) return fail(errorf("%w: %s", errorMalformedWorkflowURI, ref));
  const std::string_view workflow = trimSlashes(ref.substr(0, at));
  if (!isTrustedReusableWorkflow(workflow)) {
    return fail(errorf("%w: %s", ErrorUntrustedReusableWorkflow, workflow));
  }
  if (auto st = verifyTrustedBuilderRef(id, trimSlashes(ref.substr(at + 1))); !st) return st;
  if (!equalFold(id.Issuer, trustedTokenIssuer)) {
    return fail(errorf("untrusted token issuer: %s", id.Issuer));
  }
  // The extension is compared as owner/name, so "github.com/o/r" is cut to "o/r"; the mismatch
  // error shows the shortened form.
  if (source.starts_with(githubHostPrefix)) source.remove_prefix(githubHostPrefix.size());
  if (!equalFold(id.CallerRepository, source)) {
    return fail(errorf("%w: expected source '%s', got '%s'", ErrorMismatchRepository, source, id.CallerRepository));
  }
  return {};
}

Status verifyTrustedBuilderRef(const WorkflowIdentity& id, std::string_view ref) {
  // The repository is matched with case, the branch without. These two repositories may also use a
  // release tag, since a failed match falls through to the tag rules; for other callers
  // "refs/heads/main" ends in the 'refs/tags/name' error.
  if ((id.CallerRepository == trustedBuilderRepository || id.CallerRepository == e2eTestRepository) &&
      equalFold(ref, "refs/heads/main")) {
    return {};
  }
  constexpr std::string_view kTagPrefix = "refs/tags/";
  if (!ref.starts_with(kTagPrefix)) {
    return fail(errorf("%w: %s: not of the form 'refs/tags/name'", errorInvalidRef, ref));
  }
  const std::string_view tag = ref.substr(kTagPrefix.size());
  if (!isReleaseTag(tag)) return fail(errorf("%w: %s: not of the form vX.Y.Z", errorInvalidRef, tag));
  return {};
}

}  // namespace quillet
