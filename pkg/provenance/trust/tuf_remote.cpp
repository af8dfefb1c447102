/*
 * Turns a mirror setting into two base URLs, then downloads files below them. The setting is a
 * string that mirrorFromRemoteJson can pull out of a JSON text; mirrorUrls checks it and builds
 * the bases without trailing slashes, so that a fetch can append "/" and an escaped name. Both
 * fetches go through one helper that sets the time and size limits, and differ in how they read
 * the HTTP status. Nothing here checks signatures or hashes of what arrives.
 */
#include "pkg/provenance/trust/tuf_remote.h"

#include <nlohmann/json.hpp>

#include "pkg/provenance/codec/percent.h"
#include "pkg/provenance/codec/strict_json.h"
#include "pkg/provenance/trust/local_files.h"

namespace quillet::trust {
namespace {

constexpr std::string_view kBucketHost = "https://storage.googleapis.com";

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

void trimTrailingSlashes(std::string& s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
}

// Bucket names: lower-case letters, digits, '-', '_' and '.', 3 to 222
// characters, starting and ending with a letter or digit.
bool validBucket(std::string_view b) {
  // The lower bound also guarantees that front() and back() below have a character to read.
  if (b.size() < 3 || b.size() > 222) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (char c : b) {
    if (!alnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return alnum(b.front()) && alnum(b.back());
}

// Object name prefixes: none, or a plain relative path. Other characters
// are percent-encoded on the way out.
bool validPrefix(std::string_view prefix) { return prefix.empty() || isPlainRelativePath(prefix); }

// Percent-encodes everything but unreserved characters and "/".
std::string escapePath(std::string_view path) { return percent::encode(path, "/"); }

// Base URL with an authority and no query, fragment, credentials or white space.
bool plainBaseUrl(std::string_view url, std::string_view scheme) {
  // Callers must have matched `scheme` at the start of `url` already; only its length is used
  // here.
  const std::string_view rest = url.substr(scheme.size());
  if (rest.empty() || rest.front() == '/') return false;
  for (char c : rest) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // control characters. A "?" or "#" would pull the path appended later into the query or
    // fragment.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '?' || c == '#' || c == '@' || c == '\\') {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<MirrorUrls> mirrorUrls(std::string_view mirror) {
  std::string base;
  if (startsWith(mirror, "gs://")) {
    std::string_view rest = mirror.substr(5);
    const size_t slash = rest.find('/');
    // Without a slash `slash` is npos, and substr then takes the whole rest as the bucket.
    const std::string_view bucket = rest.substr(0, slash);
    std::string prefix = slash == std::string_view::npos ? "" : std::string(rest.substr(slash + 1));
    trimTrailingSlashes(prefix);
    if (!validBucket(bucket) || !validPrefix(prefix)) {
      return fail(errorf("unsupported mirror %s: invalid bucket or prefix", mirror));
    }
    base = std::string(kBucketHost) + "/" + std::string(bucket);
    if (!prefix.empty()) {
      base += '/';
      base += escapePath(prefix);
    }
  } else if (startsWith(mirror, "https://") || startsWith(mirror, "http://")) {
    const std::string_view scheme = startsWith(mirror, "https://") ? "https://" : "http://";
    if (!plainBaseUrl(mirror, scheme)) return fail(errorf("unsupported mirror %s", mirror));
    base = std::string(mirror);
    // This stops before the scheme's own slashes, since plainBaseUrl has ensured that something
    // other than "/" follows them.
    trimTrailingSlashes(base);
  } else {
    return fail(errorf("unsupported mirror %s: want an http(s) or gs:// address", mirror));
  }
  return MirrorUrls{base, base + "/targets"};
}

Result<std::string> mirrorFromRemoteJson(std::string_view text) {
  const auto doc = json::parseStrict<nlohmann::json>(text);
  if (!doc || !doc->is_object()) return fail("remote.json is not a JSON object");
  const auto it = doc->find("mirror");
  if (it == doc->end() || !it->is_string()) return fail("remote.json names no mirror");
  return it->get<std::string>();
}

Result<net::Response> HttpRemote::get(const std::string& url, size_t maxLength) {
  net::Request request;
  request.url = url;
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout);
  request.maxBodyBytes = maxLength;
  return session_.perform(ctx_, request);
}

Result<std::optional<std::string>> HttpRemote::fetchMetadata(const std::string& name, size_t maxLength) {
  // A "%" already in the name is encoded again, as "%25".
  auto response = get(urls_.metadata + "/" + escapePath(name), maxLength);
  if (!response) return fail(errorf("fetching %s: %w", name, response.error()));
  // Storage services may answer 403 for an absent object when listing is not permitted, so both
  // mean missing rather than failed.
  if (response->status == 404 || response->status == 403) return std::nullopt;
  if (response->status != 200) {
    return fail(errorf("fetching %s: HTTP status %d", name, response->status));
  }
  return std::move(response->body);
}

Result<std::string> HttpRemote::fetchTarget(const std::string& path, size_t maxLength) {
  // Slashes in `path` stay separators: "a/b c" is requested as "a/b%20c". Unlike for metadata, a
  // 404 here is an error.
  auto response = get(urls_.targets + "/" + escapePath(path), maxLength);
  if (!response) return fail(errorf("fetching target %s: %w", path, response.error()));
  if (response->status != 200) {
    return fail(errorf("fetching target %s: HTTP status %d", path, response->status));
  }
  return std::move(response->body);
}

}  // namespace quillet::trust
