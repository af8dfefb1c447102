// Percent-encoding (RFC 3986) of the texts that go into a URL path or name a
// file after one: log entry IDs, TUF role and target names, mirror prefixes.
#pragma once

#include <string>
#include <string_view>

namespace quillet::percent {

// `text` with every byte percent-encoded ("%2F", upper-case hex) except the
// unreserved characters A-Z a-z 0-9 - . _ ~ and the characters listed in
// `alsoKeep` (e.g. "/" for a path of several segments). With nothing else
// kept, the result is one path segment and one file name whatever `text`
// holds.
std::string encode(std::string_view text, std::string_view alsoKeep = {});

}  // namespace quillet::percent
