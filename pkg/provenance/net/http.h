// One reusable HTTPS session on libcurl.
//
// A session keeps one curl handle, so consecutive requests to the same host
// reuse one TLS connection. TLS peers are always verified against the
// system's CA store; proxies come from the environment (http_proxy,
// https_proxy, no_proxy); redirects are not followed; nothing is retried.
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
  HttpSession();
  ~HttpSession();
  HttpSession(HttpSession&&) noexcept;
  HttpSession& operator=(HttpSession&&) noexcept;

  // Performs one request under `ctx`. Any HTTP status is a response (a
  // redirect too: it is never followed). Errors, each opened by the method in
  // title case and the quoted URL, e.g. `Post "https://host/api": ...`:
  // - "context canceled" / "context deadline exceeded" when the context ends
  //   before or during the exchange (the context's error is the cause);
  // - "response body exceeds N bytes" past `maxBodyBytes`;
  // - curl's description of any other failure (TLS verification, connection,
  //   `timeout`, a scheme other than http/https, a method other than GET/POST).
  Result<Response> perform(const Context& ctx, const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "quillet/<version> (<os>; <arch>)", e.g. "quillet/v0.1.0 (linux; amd64)".
std::string userAgent();

}  // namespace quillet::net
