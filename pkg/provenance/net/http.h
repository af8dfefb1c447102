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

  // Performs one request under `ctx`. Transport failures, cancellation, the
  // deadline and an over-long body are errors; any HTTP status is a response.
  Result<Response> perform(const Context& ctx, const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "quillet/<version> (<os>; <arch>)", e.g. "quillet/v0.1.0 (linux; amd64)".
std::string userAgent();

}  // namespace quillet::net
