/*
 * Splits a URL into scheme, host, port and path with uriparser, stopping at the first part that
 * fails a check. The parsed URI only points into the caller's text, so parseUrl() copies each
 * piece out. The path keeps its percent escapes; decodePath() is the separate step that undoes
 * them.
 */
#include "pkg/provenance/net/url.h"

#include <uriparser/Uri.h>

#include <algorithm>

namespace quillet::net {
namespace {

// One parsed URI; its members point into the text it was parsed from.
class ParsedUri {
 public:
  ParsedUri() = default;
  // Frees what parsing allocated, such as the path segment list; a copy would free it twice, hence
  // no copying.
  ~ParsedUri() { uriFreeUriMembersA(&uri_); }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;

  bool parse(std::string_view text) {
    const char* errorPos = nullptr;
    return uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &errorPos) == URI_SUCCESS;
  }
  const UriUriA& get() const { return uri_; }

 private:
  UriUriA uri_{};
};

std::string_view textOf(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return {range.first, static_cast<size_t>(range.afterLast - range.first)};
}

bool isPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // At most five digits get here, so stoul cannot throw; 65535 passes and 65536 does not.
  return std::stoul(std::string(port)) <= 65535;
}

}  // namespace

Result<UrlParts> parseUrl(std::string_view text) {
  // uriparser reads a range, so an empty text still needs a valid pointer.
  if (text.data() == nullptr) text = "";
  ParsedUri parsed;
  if (!parsed.parse(text)) return fail("Malformed input to a URL function");
  const UriUriA& uri = parsed.get();
  UrlParts parts;
  parts.scheme = std::string(textOf(uri.scheme));
  if (parts.scheme.empty()) return fail("Bad scheme");
  std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  parts.host = std::string(textOf(uri.hostText));
  if (parts.host.empty()) return fail("No host part in the URL");
  // RFC 3986 lets a registered name hold sub-delimiters and escapes; no
  // host name does.
  if (uri.hostData.ip6 == nullptr && uri.hostData.ipFuture.first == nullptr &&
      parts.host.find_first_of("!$&'()*+,;=%") != std::string::npos) {
    return fail("Bad hostname");
  }
  // uriparser gives an IP literal without its brackets; "::1" becomes "[::1]", keeping its colons
  // apart from a port's.
  if (uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr) parts.host = "[" + parts.host + "]";
  const std::string_view port = textOf(uri.portText);
  if (!port.empty() && !isPort(port)) return fail("Port number was not a decimal number between 0 and 65535");
  parts.port = std::string(port);
  // Not `= "/"`: in release builds g++ 12 warns of an overlap there that
  // cannot happen (-Wrestrict).
  parts.path.assign(1, '/');
  // Segments carry no slashes, so they are put back between them: "/a/" has segments "a" and "",
  // and an absent path stays "/".
  for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    if (segment != uri.pathHead) parts.path += '/';
    parts.path += textOf(segment->text);
  }
  return parts;
}

Result<std::string> decodePath(std::string_view path) {
  std::string decoded(path);
  // Unescaping never lengthens the text and returns its new end: "a%20b" shrinks from 5 characters
  // to 3.
  const char* end = uriUnescapeInPlaceExA(decoded.data(), URI_FALSE, URI_BR_DONT_TOUCH);
  decoded.resize(static_cast<size_t>(end - decoded.data()));
  // Checked after decoding, so "%0A" is caught too; without the unsigned cast, UTF-8 bytes could
  // count as negative and be refused.
  if (std::any_of(decoded.begin(), decoded.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return fail("URL decode error, most likely because of rubbish in the input");
  }
  return decoded;
}

}  // namespace quillet::net
