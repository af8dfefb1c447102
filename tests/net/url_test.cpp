// The URL reader set beside libcurl's URL parser, which read these URLs
// before: on the workflow URIs of the identity tests and of the identity fuzz
// target's seed certificates, and on the log client's addresses, both must
// give the same parts. Where RFC 3986 refuses what libcurl let through, the
// reader refuses it, with its reason.
#include "pkg/provenance/net/url.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/provenance/crypto/certificate.h"
#include "tests/support/files.h"
#include "tests/support/test_pki.h"

namespace quillet::net {
namespace {

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// What the identity check reads of a URI: its decoded path, or nothing.
using IdentityReading = std::optional<std::string>;
// What the log client keeps of an address: "scheme|host|port", or nothing.
using AddressReading = std::optional<std::string>;

// libcurl's reading, with the flags the identity check gave it.
IdentityReading identityByCurl(const std::string& uri) {
  CurlUrl url(curl_url(), &curl_url_cleanup);
  if (curl_url_set(url.get(), CURLUPART_URL, uri.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  char* raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_PATH, &raw, CURLU_URLDECODE) != CURLUE_OK) return std::nullopt;
  std::string path(raw);
  curl_free(raw);
  return path;
}

IdentityReading identityByReader(const std::string& uri) {
  auto parts = parseUrl(uri);
  if (!parts) return std::nullopt;
  auto path = decodePath(parts->path);
  if (!path) return std::nullopt;
  return *path;
}

// libcurl's reading as the log client used it: any scheme curl knows, then
// http or https only.
AddressReading addressByCurl(const std::string& address) {
  CurlUrl url(curl_url(), &curl_url_cleanup);
  if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(url.get(), which, &raw, 0) != CURLUE_OK) return std::string();
    std::string text(raw);
    curl_free(raw);
    return text;
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return scheme + "|" + part(CURLUPART_HOST) + "|" + part(CURLUPART_PORT);
}

AddressReading addressByReader(const std::string& address) {
  auto parts = parseUrl(address);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
  return parts->scheme + "|" + parts->host + "|" + parts->port;
}

std::string shown(const std::optional<std::string>& reading) { return reading ? "[" + *reading + "]" : "refused"; }

// The URI names of the identity fuzz target's seed certificates.
std::vector<std::string> seedCertificateUris() {
  std::vector<std::string> uris;
  const auto dir = std::filesystem::path(QUILLET_SOURCE_DIR) / "fuzz/corpus/identity";
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    const std::string der = testing::readFile(file.path());
    auto cert = crypto::Certificate::fromDer(asBytes(der));
    if (!cert) continue;
    for (auto& uri : cert->uriNames()) uris.push_back(std::move(uri));
  }
  return uris;
}

TEST(UrlReader, ReadsWorkflowUrisAsCurlDid) {
  const std::string builder = "torvane/brackenforge/.github/workflows/builder_go_vesk3.yml";
  std::vector<std::string> uris = {
      // The identity tests' names.
      testpki::workflowUri(builder + "@refs/tags/v1.2.3"),
      testpki::workflowUri(builder + "@refs/heads/main"),
      testpki::workflowUri(builder + "@refs/tags/v1.2"),
      testpki::workflowUri(builder),
      testpki::workflowUri("octo/app/.github/workflows/release.yml@refs/tags/v1.2.3"),
      "https://github.com/torvane/brackenforge/.github/workflows/a%20b.yml%40x@refs/tags/v1.2.3?q=1#f",
      "https://github.com/a/../b/./c@refs/tags/v1.2.3",
      "https://github.com/second",
      "https://a.example/one",
      "https://github.com/sigstore-conformance/extremely-dangerous-public-oidc-beacon/.github/workflows/"
      "extremely-dangerous-oidc-beacon.yml@refs/heads/main",
      // Around the edges both readers agree on.
      "https://github.com",
      "https://github.com/",
      "https://github.com?x",
      "https://github.com#x",
      "https://x/a?b#c?d",
      "https://x/a#b%00",
      "HTTPS://GitHub.com/A",
      "https://user:pw@github.com/a",
      "https://github.com:443/a",
      "https://github.com:/a",
      "https://[::1]:8443/a",
      "https://1.2.3.4/a",
      "https://git_hub.com/a~b",
      "https://github.com/a%e2%82%ac%2F",
      "https://github.com/a%7fb",
      "ftp://github.com/a",
      "a+b.c-d://x/a",
      "https://github.com//a//",
      // Refused by both.
      "",
      "github.com/a/b",
      "/a/b",
      "https://",
      "https://git hub.com/a",
      "https://github.com/a b",
      "https://github.com/a%00b",
      "https://github.com/a%0ab",
      "https://github.com:99999/a",
      "https://github.com:x/a",
      "https://[::1/a",
      "https://git!hub.com/a",
      "https://git=hub.com/a",
      "https://git(hub.com/a",
      "https://github.com\\a",
      "https:////github.com/a",
      "://x",
  };
  const auto seeds = seedCertificateUris();
  ASSERT_FALSE(seeds.empty()) << "no URI name in the identity fuzz seeds";
  uris.insert(uris.end(), seeds.begin(), seeds.end());
  for (const auto& uri : uris) EXPECT_EQ(shown(identityByReader(uri)), shown(identityByCurl(uri))) << uri;
}

TEST(UrlReader, ReadsLogAddressesAsCurlDid) {
  for (std::string address :
       {"https://log.example", "https://log.example/", "https://rekor.sigstore.dev",
        "https://log.example:8443/api/v1/ignored?x=1#frag", "http://127.0.0.1:3000",
        "https://user:secret@log.example/p", "https://[::1]:99/x", "HTTPS://Log.Example", "https://log.example:/", "",
        "log.example", "ftp://log.example", "https://", "http://exa mple.com", "://x", "https://log.example:65536"}) {
    EXPECT_EQ(shown(addressByReader(address)), shown(addressByCurl(address))) << address;
  }
}

TEST(UrlReader, RefusesWhatIsNoUriWithAHostName) {
  // libcurl took each of these; none is a URI by RFC 3986 with a host name.
  struct Case {
    std::string uri, reason;
  } cases[] = {
      {"https:/github.com/a", "No host part in the URL"},
      {"file:///x/y", "No host part in the URL"},
      {"https://github.com/a{b}", "Malformed input to a URL function"},
      {"https://github.com/a%zzb", "Malformed input to a URL function"},
      {"https://github.com/a%2", "Malformed input to a URL function"},
      {"https://github.com/a\xe2\x82\xac", "Malformed input to a URL function"},
      {"https://gith\xe2\x82\xac"
       "b.com/a",
       "Malformed input to a URL function"},
      {std::string("https://github.com/a\0b", 22), "Malformed input to a URL function"},
      {"https://git%41hub.com/a", "Bad hostname"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(identityByCurl(c.uri).has_value()) << c.uri;
    auto got = parseUrl(c.uri);
    ASSERT_FALSE(got.has_value()) << c.uri;
    EXPECT_EQ(got.error().message(), c.reason) << c.uri;
  }
}

TEST(UrlReader, NamesEachReason) {
  struct Case {
    std::string uri, reason;
  } cases[] = {
      {"github.com/a", "Bad scheme"},
      {"https://", "No host part in the URL"},
      {"https://x:65536/", "Port number was not a decimal number between 0 and 65535"},
      {"https://x/a b", "Malformed input to a URL function"},
      {"https://a,b/", "Bad hostname"},
  };
  for (const auto& c : cases) {
    auto got = parseUrl(c.uri);
    ASSERT_FALSE(got.has_value()) << c.uri;
    EXPECT_EQ(got.error().message(), c.reason) << c.uri;
  }
  auto path = decodePath("/a%0Ab");
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().message(), "URL decode error, most likely because of rubbish in the input");
}

}  // namespace
}  // namespace quillet::net
