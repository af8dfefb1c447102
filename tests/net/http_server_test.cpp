// The test server itself, driven by a raw socket client so that a fault in
// the server is not hidden by (or blamed on) the HTTPS session.
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pkg/provenance/crypto/ssl.h"
#include "tests/net/self_signed.h"

namespace quillet::testing {
namespace {

using SslCtx = ssl::Owned<SSL_CTX, SSL_CTX_free>;
using SslPtr = ssl::Owned<SSL, SSL_free>;

// A blocking client that speaks raw HTTP/1.1, optionally over TLS (the
// server's certificate is not checked: only the transport is under test).
class RawClient {
 public:
  // A refused connection or a failed TLS handshake only leaves connected_ false, so a test that
  // depends on the link has to check connected() itself.
  explicit RawClient(std::uint16_t port, bool tls = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (connected_ && tls) {
      ctx_.reset(SSL_CTX_new(TLS_client_method()));
      ssl_.reset(SSL_new(ctx_.get()));
      SSL_set_fd(ssl_.get(), fd_);
      connected_ = SSL_connect(ssl_.get()) == 1;
    }
  }
  // The SSL object is released while its descriptor is still open. SSL_set_fd does not hand over
  // ownership of the socket, so it has to be closed here.
  ~RawClient() {
    ssl_.reset();
    ::close(fd_);
  }
  bool connected() const { return connected_; }

  void send(std::string_view text) {
    if (ssl_) {
      SSL_write(ssl_.get(), text.data(), static_cast<int>(text.size()));
    } else {
      // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return.
      // Without it SIGPIPE would end the whole test process.
      [[maybe_unused]] auto n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    }
  }

  // Reads one whole answer (head + Content-Length body); "" on end of stream.
  std::string receive() {
    // Bytes beyond the first answer stay in buffer_, so with pipelined requests one read may bring
    // two answers and the next call returns the second without touching the socket.
    for (;;) {
      std::size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        std::size_t at = buffer_.find("Content-Length: ");
        // The test against `end` ignores a Content-Length found in the body or in a following
        // answer. The 16 skips the header name, colon and space; an answer without the header
        // counts as having no body.
        if (at != std::string::npos && at < end) length = std::stoul(buffer_.substr(at + 16));
        // The 4 is the blank line. With the head ending at 40 and a length of 5, the answer is
        // complete at 49 bytes; until then the loop reads on.
        if (buffer_.size() >= end + 4 + length) {
          std::string out = buffer_.substr(0, end + 4 + length);
          buffer_.erase(0, out.size());
          return out;
        }
      }
      char chunk[4096];
      long n = ssl_ ? SSL_read(ssl_.get(), chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  SslCtx ctx_;
  SslPtr ssl_;
  std::string buffer_;
};

// The tag names the route that answered, so comparing bodies also proves which handler was chosen.
HttpHandler echo(std::string tag) {
  return [tag](const HttpRequest& r) {
    return HttpResponse{200, "text/plain", tag + " " + r.method + " " + r.path + " [" + r.body + "]"};
  };
}

// The answer must contain the blank line that ends its head, as a complete answer from receive()
// does.
std::string bodyOf(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

TEST(HttpServer, RoutesKeepAliveAndLog) {
  HttpServer server;
  server.route("GET", "/a", echo("exact"));
  server.route("GET", "/items/*", echo("prefix"));
  server.route("POST", "/a", echo("post"));
  ASSERT_TRUE(server.start().has_value());

  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  struct Case {
    std::string request;
    std::string status;
    std::string body;
  } cases[] = {
      {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "exact GET /a []"},
      {"GET /a?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "exact GET /a []"},
      {"POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 200 OK", "post POST /a [hello]"},
      {"GET /items/42 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "prefix GET /items/42 []"},
      // The prefix pattern needs something after its "/".
      {"GET /items/ HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
      {"GET /items HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
      {"PUT /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
  };
  for (const auto& c : cases) {
    client.send(c.request);
    std::string answer = client.receive();
    EXPECT_TRUE(answer.starts_with(c.status + "\r\n")) << c.request << " -> " << answer;
    EXPECT_EQ(bodyOf(answer), c.body) << c.request;
  }
  // All seven requests shared one connection, so a 404 does not end keep-alive either.
  EXPECT_EQ(server.connectionCount(), 1u);
  auto log = server.requests();
  ASSERT_EQ(log.size(), std::size(cases));
  // The log follows the order of the requests, so index 1 is the GET with a query and index 2 the
  // POST. The target keeps the query, while the path echoed above comes without it.
  EXPECT_EQ(log[1].target, "/a?x=1");
  EXPECT_EQ(log[1].query, "x=1");
  EXPECT_EQ(log[2].body, "hello");
  // Header lookup must ignore case: the request spelled it Content-Length.
  EXPECT_EQ(log[2].header("CONTENT-length"), "5");
  EXPECT_EQ(server.requests("/items/42").size(), 1u);
}

TEST(HttpServer, LaterRouteOverridesAndFallbackAnswersTheRest) {
  HttpServer server;
  server.route("GET", "/a", echo("first"));
  server.route("GET", "/a", echo("second"));
  server.fallback(echo("fallback"));
  ASSERT_TRUE(server.start().has_value());
  RawClient client(server.port());
  // Both requests leave in one write, so the server must keep what it read past the first one and
  // answer in order.
  client.send("GET /a HTTP/1.1\r\n\r\nGET /zzz HTTP/1.1\r\n\r\n");  // pipelined
  EXPECT_EQ(bodyOf(client.receive()), "second GET /a []");
  EXPECT_EQ(bodyOf(client.receive()), "fallback GET /zzz []");
}

TEST(HttpServer, QueryValues) {
  HttpRequest r;
  // Values are decoded, both percent escapes and plus signs: a%2Fb+c becomes "a/b c". A key
  // without a value is still present, unlike one that does not occur.
  r.query = "firstSize=10&lastSize=20&name=a%2Fb+c&empty=&bare";
  struct Case {
    std::string key;
    std::optional<std::string> want;
  } cases[] = {{"firstSize", "10"}, {"lastSize", "20"}, {"name", "a/b c"},
               {"empty", ""},       {"bare", ""},       {"absent", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(r.queryValue(c.key), c.want) << c.key;
}

TEST(HttpServer, ConnectionCloseAndCountedConnections) {
  HttpServer server;
  // The trailing true makes this answer the last on its connection, so every round of the loop
  // needs a new client.
  server.route("GET", "/", [](const HttpRequest&) { return HttpResponse{200, "", "x", {}, {}, true}; });
  ASSERT_TRUE(server.start().has_value());
  for (int i = 0; i < 3; ++i) {
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\n\r\n");
    std::string answer = client.receive();
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_EQ(client.receive(), "");  // the server closed the connection
  }
  EXPECT_EQ(server.connectionCount(), 3u);
  auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  // Connections are numbered from 1, so the third client's request carries 3. Clearing the log
  // also resets the connection count, not just the recorded requests.
  EXPECT_EQ(log[2].connection, 3u);
  server.clearLog();
  EXPECT_EQ(server.connectionCount(), 0u);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpServer, StopWakesDelayedAnswersAndOpenConnections) {
  // Held by pointer so that the test can destroy the server while both clients are connected. The
  // wait for a logged request makes sure that destruction meets an answer being held back, not a
  // request still unread.
  auto server = std::make_unique<HttpServer>();
  server->route("GET", "/slow", [](const HttpRequest&) {
    HttpResponse r{200, "", "late"};
    r.delay = std::chrono::hours(1);
    return r;
  });
  ASSERT_TRUE(server->start().has_value());
  RawClient idle(server->port());
  RawClient waiting(server->port());
  waiting.send("GET /slow HTTP/1.1\r\n\r\n");
  while (server->requests().empty()) std::this_thread::yield();
  server.reset();  // must return without the hour passing
  EXPECT_EQ(waiting.receive(), "");
  EXPECT_EQ(idle.receive(), "");
}

TEST(HttpServer, StartFailures) {
  HttpServer first;
  ASSERT_TRUE(first.start().has_value());
  EXPECT_FALSE(first.start().has_value());  // twice

  HttpServer taken;
  // The first server still holds this port, so binding it again has to fail with a readable
  // reason.
  auto busy = taken.start(HttpServer::Options{first.port(), std::nullopt});
  ASSERT_FALSE(busy.has_value());
  EXPECT_NE(busy.error().message().find("address already in use"), std::string::npos) << busy.error().message();

  HttpServer badTls;
  // Bad PEM text must be reported by start() itself, not later when a client tries its handshake.
  auto tls = badTls.start(HttpServer::Options{0, HttpServer::Tls{"not a pem", "not a pem"}});
  EXPECT_FALSE(tls.has_value());
}

TEST(HttpServer, ServesOverTls) {
  HttpServer server;
  server.route("GET", "/hello", echo("tls"));
  ASSERT_TRUE(server.start(HttpServer::Options{0, selfSignedTls()}).has_value());
  EXPECT_TRUE(server.baseUrl().starts_with("https://127.0.0.1:"));

  RawClient client(server.port(), /*tls=*/true);
  ASSERT_TRUE(client.connected());
  // Two rounds on one client show that keep-alive works over TLS too; the count below would be 2
  // if the server had closed in between.
  for (int i = 0; i < 2; ++i) {
    client.send("GET /hello HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(client.receive()), "tls GET /hello []");
  }
  EXPECT_EQ(server.connectionCount(), 1u);

  // A plain-text client gets no answer, and the server survives it.
  RawClient plain(server.port());
  // These bytes are no TLS handshake. Even if the server sends an alert before closing, receive()
  // finds no complete head in it and reports the end of the stream.
  plain.send("GET /hello HTTP/1.1\r\n\r\n");
  EXPECT_EQ(plain.receive(), "");
  // A fresh handshake proves that the failed one did not stop the server from accepting.
  RawClient again(server.port(), /*tls=*/true);
  ASSERT_TRUE(again.connected());
}

}  // namespace
}  // namespace quillet::testing
