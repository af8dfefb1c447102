// The TUF repository's mirror: where its address comes from and how metadata
// and targets are fetched from it over HTTP(S).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/net/context.h"
#include "pkg/provenance/net/http.h"
#include "pkg/provenance/trust/tuf_updater.h"

namespace quillet::trust {

// The public-good instance's repository, used when the local copy names no
// mirror of its own.
inline constexpr std::string_view kDefaultMirror = "https://tuf-repo-cdn.sigstore.dev";

// Base URLs (no trailing "/") of a mirror's metadata and targets.
struct MirrorUrls {
  std::string metadata;
  std::string targets;
};

// Reads a mirror as "remote.json" names it:
//   "https://HOST[/PATH]" or "http://..."  metadata at the base, targets
//                                          under "targets/" (TUF metadata
//                                          carries its own signatures, so
//                                          plain HTTP is allowed);
//   "gs://BUCKET[/PREFIX]"                 an anonymously readable bucket,
//                                          read over HTTPS from the storage
//                                          service's public address.
// Anything else fails ("unsupported mirror ...").
Result<MirrorUrls> mirrorUrls(std::string_view mirror);

// The "mirror" member of a "remote.json" text. Fails when the text is no JSON
// object or "mirror" is missing or not a string.
Result<std::string> mirrorFromRemoteJson(std::string_view text);

// Fetches from one mirror through one HTTP session, under one request
// context. Path segments are percent-encoded; every request has a time limit.
class HttpRemote : public Remote {
 public:
  static constexpr std::chrono::seconds kRequestTimeout{60};

  HttpRemote(net::Context ctx, MirrorUrls urls) : ctx_(std::move(ctx)), urls_(std::move(urls)) {}

  // 404 and 403 are "missing" (std::nullopt); other statuses but 200 fail.
  Result<std::optional<std::string>> fetchMetadata(const std::string& name, size_t maxLength) override;
  // Any status but 200 fails.
  Result<std::string> fetchTarget(const std::string& path, size_t maxLength) override;

 private:
  Result<net::Response> get(const std::string& url, size_t maxLength);
  net::Context ctx_;
  MirrorUrls urls_;
  net::HttpSession session_;
};

}  // namespace quillet::trust
