// Absolute URLs read by the rules of RFC 3986 (liburiparser): the identity
// check's workflow URI and the log client's address.
#pragma once

#include <string>
#include <string_view>

#include "pkg/provenance/errors/error.h"

namespace quillet::net {

struct UrlParts {
  std::string scheme;  // in lower case
  std::string host;    // as written; an IPv6 literal keeps its brackets
  std::string port;    // the digits as written; empty when the URL names none
  std::string path;    // as written (percent-escapes and dot segments kept); "/" when empty
};

// The parts of `text`, an absolute URL with a scheme and a non-empty host.
// Errors (the reason alone, the caller adds which text failed): "Bad
// scheme" (no scheme), "Malformed input to a URL function" (not a URI by
// RFC 3986, e.g. a space or a lone '%'), "No host part in the URL", "Bad
// hostname" (a host name with a character no host name has: one of
// !$&'()*+,;= or a percent-escape), "Port
// number was not a decimal number between 0 and 65535".
Result<UrlParts> parseUrl(std::string_view text);

// `path` with its percent-escapes decoded. Error: "URL decode error, most
// likely because of rubbish in the input" when the result would hold a
// control character (below 0x20).
Result<std::string> decodePath(std::string_view path);

}  // namespace quillet::net
