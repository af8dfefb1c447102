// A small threaded HTTP/1.1 server for tests, listening on 127.0.0.1.
//
// Usage:
//   quillet::testing::HttpServer server;
//   server.route("GET", "/api/v1/log", [](const HttpRequest&) {
//     return HttpResponse{200, "application/json", R"({"treeSize":1})"};
//   });
//   ASSERT_TRUE(server.start()) << ...;          // port 0: an ephemeral port
//   client.get(server.baseUrl() + "/api/v1/log");
//   EXPECT_EQ(server.connectionCount(), 1u);
//
// Each accepted connection is served by its own thread and kept alive until
// the client closes it (or sends "Connection: close"). Request bodies must
// carry a Content-Length (no chunked uploads); answers always carry one.
// With `Options::tls` the server speaks HTTPS only (OpenSSL, TLS 1.2+).
//
// Routes, the fallback and the logs may be used from any thread, before or
// after `start`. `stop` (also run by the destructor) closes the listener and
// every open connection, wakes any delayed answer and joins all threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/provenance/errors/error.h"
#include "tests/support/server_socket.h"

namespace quillet::testing {

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // the target up to "?"
  std::string query;   // the raw text after "?", empty when none
  // Header names in lower case; a repeated header keeps its last value.
  std::map<std::string, std::string> headers;
  std::string body;
  // Number of the TCP connection the request came on (1 for the first
  // connection the server accepted).
  std::size_t connection = 0;

  // The value of header `name` (any case), or "" when absent.
  std::string header(std::string_view name) const;
  // The percent-decoded value of the first query key `key`, if present.
  std::optional<std::string> queryValue(std::string_view key) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json";  // no Content-Type header when empty
  std::string body;
  // Extra "Name", "value" header lines.
  std::vector<std::pair<std::string, std::string>> headers = {};
  // The answer is held back this long (woken early by `stop`), e.g. to let a
  // client's deadline or cancellation strike during the exchange.
  std::chrono::milliseconds delay{0};
  // Close the connection after this answer.
  bool close = false;
  // Close it after this answer without saying so (no "Connection: close"),
  // as a server whose keep-alive time ran out does.
  bool closeSilently = false;
  // When non-zero, the answer (head and body) goes out `dripBytes` at a
  // time, `dripEvery` apart (woken early by `stop`): a slow peer.
  std::size_t dripBytes = 0;
  std::chrono::milliseconds dripEvery{0};
  // When set, these bytes are sent instead of an answer built from the
  // members above (for malformed or length-less answers); the connection is
  // then closed.
  std::optional<std::string> raw = std::nullopt;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;
// Changes an answer, whichever handler gave it, before it is sent.
using AnswerEditor = std::function<void(const HttpRequest&, HttpResponse&)>;

class HttpServer {
 public:
  struct Tls {
    std::string certificateChainPem;  // leaf first, then any intermediates
    std::string privateKeyPem;
  };
  struct Options {
    std::uint16_t port = 0;  // 0: an ephemeral port
    std::optional<Tls> tls;
  };

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port and starts serving. Fails when the socket cannot be
  // bound, the TLS material does not load, or the server was started before.
  Status start(Options options);
  Status start() { return start(Options{}); }
  // Idempotent; see the header comment.
  void stop();

  // Answers requests whose method equals `method` and whose path equals
  // `path`; a `path` ending in "/*" matches every path under that prefix
  // (".../entries/*" matches ".../entries/abc"). The most recently added
  // matching route wins, so a test can override a route.
  void route(std::string method, std::string path, HttpHandler handler);
  // Answers every request no route matches; the default answers 404 with an
  // empty body.
  void fallback(HttpHandler handler);
  // Every answer passes through `edit` before it is sent (how it is
  // delivered, for instance); the default leaves answers as they are.
  void editAnswers(AnswerEditor edit);
  // The answer the routes (or the fallback) give `request`, without logging
  // it: how another front end, such as the HTTP/2 server, serves the same
  // routes.
  HttpResponse answer(const HttpRequest& request) { return dispatch(request); }

  std::uint16_t port() const { return acceptor_.port(); }
  // "http://127.0.0.1:PORT", or "https://..." with TLS.
  std::string baseUrl() const;

  // Every complete request received so far, in arrival order.
  std::vector<HttpRequest> requests() const;
  // The requests whose path equals `path`.
  std::vector<HttpRequest> requests(std::string_view path) const;
  // TCP connections accepted so far.
  std::size_t connectionCount() const;
  // Forgets the logged requests and the connection count.
  void clearLog();

 private:
  struct Route {
    std::string method;
    std::string path;
    HttpHandler handler;
  };
  struct Connection;

  // Takes an accepted socket and serves it on a thread of its own; false
  // (the socket closed) once the server stops.
  bool adopt(int fd);
  void serve(std::shared_ptr<Connection> connection);
  HttpResponse dispatch(const HttpRequest& request);
  bool waitUnlessStopped(std::chrono::milliseconds delay);
  // Writes `out`, the whole answer, as `response` asks (dripped or not);
  // false when the peer is gone or the server stops.
  bool send(Connection& c, std::string_view out, const HttpResponse& response);

  struct TlsContext;
  std::unique_ptr<TlsContext> tls_;

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  bool started_ = false;
  std::vector<Route> routes_;
  HttpHandler fallback_;
  AnswerEditor edit_;
  std::vector<HttpRequest> log_;
  std::size_t accepted_ = 0;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> workers_;
  Acceptor acceptor_;
};

}  // namespace quillet::testing
