// One reusable HTTPS session on libcurl.
//
// libcurl is loaded by the first request of the process (net/curl.h), so a
// run that makes none never maps it. When it cannot be loaded, that request
// and every later one fail, and httpsClientFailure() says why.
//
// A session keeps one curl handle, so consecutive requests to the same host
// reuse one TLS connection. TLS peers are always verified against the
// system's CA store, whose certificates are looked up one by one in its
// hashed directory as a handshake needs them (the store's bundle file, read
// whole, only where there is no such directory); proxies come from the environment (http_proxy,
// https_proxy, no_proxy); redirects are not followed; nothing is retried.
// One thing only is sent again: a request that failed on a reused connection
// before any byte of its answer arrived (the peer had closed the connection:
// an HTTP/2 GOAWAY, a dropped keep-alive connection) goes once more, on one
// new connection. An answered request, even partly, is never sent twice.
//
// An exchange has no overall time limit of its own beyond the request's
// `timeout` and the context's deadline, so a slow but steady answer is read
// to the end. A silent peer is not waited on forever, though: setting up the
// connection (TCP and TLS handshakes) has a time limit, and so has a stall,
// a stretch in which less than one byte per second moves either way (while
// the request goes out, while the server thinks, while the answer comes in).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/net/context.h"

namespace quillet::net {

struct Request {
  std::string method = "GET";        // "GET" or "POST"
  std::string url;                   // absolute http(s) URL
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent for POST
  // Whole-exchange limit in addition to the context's deadline.
  std::optional<std::chrono::milliseconds> timeout;
  // An answer body longer than this fails while downloading.
  size_t maxBodyBytes = 64u << 20;
};

struct Response {
  long status = 0;
  std::string contentType;  // as sent, may be empty
  std::string body;
};

class HttpSession {
 public:
  static constexpr std::chrono::seconds kConnectTimeout{30};
  static constexpr std::chrono::seconds kStallLimit{60};

  // A session with the limits above.
  HttpSession();
  // A session with other limits for a silent peer (whole seconds, at least 1).
  HttpSession(std::chrono::seconds connectTimeout, std::chrono::seconds stallLimit);
  ~HttpSession();
  HttpSession(HttpSession&&) noexcept;
  HttpSession& operator=(HttpSession&&) noexcept;

  // Performs one request under `ctx`. Texts in errors that came from
  // elsewhere (the URL, curl's description, which may quote the peer) have
  // their control characters escaped by terminal::escapeControls.
  // Any HTTP status is a response (a
  // redirect too: it is never followed). Errors, each opened by the method in
  // title case and the quoted URL, e.g. `Post "https://host/api": ...`:
  // - "context canceled" / "context deadline exceeded" when the context ends
  //   before or during the exchange (the context's error is the cause);
  // - "response body exceeds N bytes" past `maxBodyBytes` (or when the
  //   announced Content-Length is over it, before the body is read);
  // - curl's description of any other failure (TLS verification, connection,
  //   `timeout`, a scheme other than http/https, a method other than GET/POST),
  //   among them the session's limits: "Connection timed out after N
  //   milliseconds" (or a TLS handshake timeout) and "Operation too slow. Less
  //   than 1 bytes/sec transferred the last N seconds";
  // - "cannot load the HTTPS client: <the loader's reason>" when libcurl
  //   cannot be loaded.
  // Memory running out while the body is received, or inside curl, throws
  // std::bad_alloc, as an allocation anywhere else would.
  Result<Response> perform(const Context& ctx, const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::chrono::seconds connectTimeout_;
  std::chrono::seconds stallLimit_;
};

// Why libcurl could not be loaded, "cannot load the HTTPS client: <the
// loader's reason>", once a request has tried; empty when no request has
// been made or libcurl loaded. It loads nothing itself.
std::optional<Error> httpsClientFailure();

// "quillet/<version> (<os>; <arch>)", e.g. "quillet/v0.1.0 (linux; amd64)".
std::string userAgent();

}  // namespace quillet::net
