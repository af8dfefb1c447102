// Where the TUF mirror comes from: the "remote.json" text of the local copy,
// or the mirror address alone (first input byte odd), turned into the base
// URLs of metadata and targets.
#include <string>

#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/trust/tuf_remote.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::textOf(data + 1, size - 1);
  std::string mirror(text);
  if ((data[0] & 1) == 0) {
    auto named = trust::mirrorFromRemoteJson(text);
    if (!named) return 0;
    mirror = std::move(*named);
  }
  auto urls = trust::mirrorUrls(mirror);
  if (!urls) {
    require(!urls.error().message().empty(), "a refused mirror says why");
    return 0;
  }
  const std::string& base = urls->metadata;
  require(urls->targets == base + "/targets", "targets live under the metadata base");
  require(base.starts_with("https://") || base.starts_with("http://"), "a mirror is read over http(s)");
  require(!base.ends_with("/"), "a base URL has no trailing slash");
  const size_t host = base.find("://") + 3;
  require(host < base.size() && base[host] != '/', "a base URL names a host");
  for (char c : base.substr(host)) {
    const auto u = static_cast<unsigned char>(c);
    require(u > 0x20 && u != 0x7f && c != '?' && c != '#' && c != '@' && c != '\\',
            "a base URL has no white space, control character, query, fragment or credentials");
  }
  return 0;
}
