#include "pkg/provenance/identity.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include <curl/curl.h>

#include "pkg/provenance/builder.h"
#include "pkg/provenance/errors/sentinels.h"

namespace quillet {
namespace {

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The path of `uri` as a URL parser gives it: percent-escapes decoded, dot
// segments left as they stand.
Result<std::string> uriPath(const std::string& uri) {
  CurlUrl url(curl_url(), &curl_url_cleanup);
  if (!url) return fail("cannot parse URI: out of memory");
  const CURLUcode set = curl_url_set(url.get(), CURLUPART_URL, uri.c_str(),
                                     CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (set != CURLUE_OK) return fail(errorf("cannot parse URI %s: %s", uri, curl_url_strerror(set)));
  char* path = nullptr;
  const CURLUcode get = curl_url_get(url.get(), CURLUPART_PATH, &path, CURLU_URLDECODE);
  if (get != CURLUE_OK) return fail(errorf("cannot parse URI %s: %s", uri, curl_url_strerror(get)));
  std::string out(path);
  curl_free(path);
  return out;
}

std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Decodes one UTF-8 sequence at the front of `s` and removes it; a byte that
// starts no valid sequence gives U+FFFD and is removed alone.
char32_t takeRune(std::string_view& s) {
  const auto b = [&](size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = b(0);
  size_t len = 0;
  char32_t r = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 < 0x80) {
    s.remove_prefix(1);
    return b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  }
  bool ok = len != 0 && s.size() >= len && b(1) >= lo && b(1) <= hi;
  for (size_t i = 2; ok && i < len; ++i) ok = b(i) >= 0x80 && b(i) <= 0xBF;
  if (!ok) {
    s.remove_prefix(1);
    return 0xFFFD;
  }
  for (size_t i = 1; i < len; ++i) r = (r << 6) | (b(i) & 0x3F);
  s.remove_prefix(len);
  return r;
}

// The C library's Unicode case tables, opened once and never changed.
locale_t unicodeCtype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// A representative of r's simple case-folding class. Upper- then lower-casing
// joins the classes with more than two members (k, K and the Kelvin sign; s,
// S and the long s; the Greek sigmas). The dotted and dotless i have no
// simple folding and stay apart from i and I.
char32_t foldRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  if (r == 0x130 || r == 0x131) return r;
  const locale_t loc = unicodeCtype();
  if (loc == static_cast<locale_t>(nullptr)) return r;
  const wint_t up = towupper_l(static_cast<wint_t>(r), loc);
  return static_cast<char32_t>(towlower_l(up, loc));
}

bool isVersionNumber(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return s.size() == 1 || s[0] != '0';
}

// "v" and three dot-separated decimal numbers without leading zeros.
bool isReleaseTag(std::string_view tag) {
  if (!tag.starts_with('v')) return false;
  tag.remove_prefix(1);
  for (int part = 0; part < 3; ++part) {
    const size_t dot = tag.find('.');
    const std::string_view number = part < 2 ? tag.substr(0, dot) : tag;
    if (part < 2 && dot == std::string_view::npos) return false;
    if (!isVersionNumber(number)) return false;
    if (part < 2) tag.remove_prefix(dot + 1);
  }
  return true;
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const char32_t ra = takeRune(a);
    const char32_t rb = takeRune(b);
    if (ra != rb && foldRune(ra) != foldRune(rb)) return false;
  }
  return a.empty() && b.empty();
}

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
  if (source.starts_with(githubHostPrefix)) source.remove_prefix(githubHostPrefix.size());
  if (!equalFold(id.CallerRepository, source)) {
    return fail(errorf("%w: expected source '%s', got '%s'", ErrorMismatchRepository, source,
                       id.CallerRepository));
  }
  return {};
}

Status verifyTrustedBuilderRef(const WorkflowIdentity& id, std::string_view ref) {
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
