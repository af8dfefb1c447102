// A small threaded HTTP/2 server for tests: TLS on 127.0.0.1, offering only
// "h2" by ALPN, on libnghttp2. It answers with the same handlers as the
// HTTP/1.1 server (tests/support/http_server.h), and can end each connection
// the way a server that rotates its connections does: a graceful GOAWAY
// (NO_ERROR, last stream = the stream just answered) after an answer, then
// the connection is closed (close_notify, then what the client still sends
// is read and dropped until it closes too).
//
// Usage:
//   quillet::testing::H2Server server([](const HttpRequest& r) { return HttpResponse{...}; });
//   ASSERT_TRUE(server.start({.tls = tls, .goawayAfter = 1}));
//   session.perform(ctx, {"GET", server.baseUrl() + "/a"});
//   EXPECT_EQ(server.connectionCount(), 1u);
//
// Each request is one stream; its headers are logged by lower-case name,
// ":authority" as "host". Of an HttpResponse, `status`, `contentType`,
// `headers`, `body`, `delay` and `close` (a GOAWAY after this answer) are
// honoured, `closeSilently` and the drip are not; `raw` has no meaning in
// HTTP/2 and fails the stream instead (RST_STREAM, INTERNAL_ERROR). A client that does not negotiate "h2" is
// disconnected after the handshake.
//
// `stop` (also run by the destructor) closes every connection, wakes any
// delayed answer and joins all threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/provenance/errors/error.h"
#include "tests/support/http_server.h"
#include "tests/support/server_socket.h"

namespace quillet::testing {

class H2Server {
 public:
  // When the GOAWAY that ends a connection leaves.
  enum class GoawayTiming {
    // Right behind the answer, in the same burst of writes: a client reading
    // the answer usually sees it before it reuses the connection.
    kWithTheAnswer,
    // Held back until the client's next request arrives on the connection,
    // which is left unanswered: the GOAWAY crosses that request on the wire,
    // the race every server rotating its connections meets now and then,
    // made certain.
    kCrossingTheNextRequest,
  };
  struct Options {
    std::uint16_t port = 0;  // 0: an ephemeral port
    HttpServer::Tls tls;
    // After the N-th answer on a connection the server sends GOAWAY and
    // closes it; 0: only after an answer marked `close`.
    std::size_t goawayAfter = 0;
    GoawayTiming goawayTiming = GoawayTiming::kWithTheAnswer;
  };

  explicit H2Server(HttpHandler handler);
  ~H2Server();
  H2Server(const H2Server&) = delete;
  H2Server& operator=(const H2Server&) = delete;

  // Binds 127.0.0.1:port and starts serving. Fails when the socket cannot be
  // bound, the TLS material does not load, or the server was started before.
  Status start(Options options);
  void stop();

  std::uint16_t port() const { return acceptor_.port(); }
  // "https://127.0.0.1:PORT".
  std::string baseUrl() const;

  // Every complete request received so far, in arrival order.
  std::vector<HttpRequest> requests() const;
  // The requests whose path equals `path`.
  std::vector<HttpRequest> requests(std::string_view path) const;
  // TLS connections that negotiated "h2", so far.
  std::size_t connectionCount() const;
  // GOAWAY frames sent so far.
  std::size_t goawayCount() const;
  // Requests that came on a connection past its GOAWAY's last stream, and
  // were left unanswered (and unlogged).
  std::size_t unansweredCount() const;

 private:
  struct Connection;
  struct TlsContext;
  friend struct Connection;

  // Takes an accepted socket and serves it on a thread of its own; false
  // (the socket closed) once the server stops.
  bool adopt(int fd);
  void serve(const std::shared_ptr<Connection>& connection);
  bool waitUnlessStopped(std::chrono::milliseconds delay);

  HttpHandler handler_;
  Options options_;
  std::unique_ptr<TlsContext> tls_;

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  bool started_ = false;
  std::vector<HttpRequest> log_;
  std::size_t accepted_ = 0;
  std::size_t goaways_ = 0;
  std::size_t unanswered_ = 0;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> workers_;
  Acceptor acceptor_;
};

}  // namespace quillet::testing
