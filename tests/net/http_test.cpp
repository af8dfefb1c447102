/*
 * Runs an HttpSession against local servers and checks both what the caller gets back and what the
 * server saw. The fixture starts a server with a few fixed routes and holds one session; tests
 * that need a peer which breaks off, speaks TLS, acts as a proxy or stays silent set up their own.
 * An HTTP status, even 404, comes back as a value, while a failed exchange gives an error that
 * starts with the method and URL. The server's request log and connection count serve as evidence
 * for what a result cannot show, such as a redirect not followed, a request not sent or a
 * connection reused.
 */
#include "pkg/provenance/net/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

#include "tests/net/self_signed.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"

namespace quillet::net {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;

// With a delay of an hour, the exchange can only end through a cancellation, a deadline or a
// limit. Teardown does not wait for it, because stopping the server wakes delayed answers.
HttpResponse delayed(std::chrono::milliseconds delay) {
  HttpResponse r{200, "text/plain", "late"};
  r.delay = delay;
  return r;
}

class HttpSessionTest : public ::testing::Test {
 protected:
  // The server has to be started before url() is of use, since the base URL carries its port. A
  // failed assertion here makes GoogleTest skip the test body.
  void SetUp() override {
    server.route("GET", "/text", [](const HttpRequest&) { return HttpResponse{200, "text/plain; x=1", "hi"}; });
    server.route("POST", "/echo", [](const HttpRequest& r) { return HttpResponse{201, "", r.body}; });
    server.route("GET", "/missing", [](const HttpRequest&) { return HttpResponse{404, "application/json", "{}"}; });
    server.route("GET", "/redirect", [](const HttpRequest&) {
      return HttpResponse{302, "", "", {{"Location", "/text"}}};
    });
    server.route("GET", "/slow", [](const HttpRequest&) { return delayed(std::chrono::hours(1)); });
    ASSERT_TRUE(server.start().has_value());
  }
  std::string url(std::string_view path) const { return server.baseUrl() + std::string(path); }
  Request get(std::string_view path) const { return Request{"GET", url(path), {}, {}, {}}; }

  // Members are destroyed in reverse order, so the session drops its kept-alive connection before
  // the server stops.
  HttpServer server;
  HttpSession session;
};

TEST(UserAgent, ProductVersionOsArch) {
  // regex_match has to cover the whole string, so extra text fails. The version may be any run of
  // non-blanks, but the system and architecture must be one of those listed.
  EXPECT_TRUE(std::regex_match(userAgent(), std::regex(R"(quillet/\S+ \(linux; (amd64|arm64)\))"))) << userAgent();
}

TEST_F(HttpSessionTest, AnyStatusIsAnAnswer) {
  struct Case {
    Request request;
    long status;
    std::string contentType;
    std::string body;
  } cases[] = {
      {get("/text"), 200, "text/plain; x=1", "hi"},
      {Request{"POST", url("/echo"), {"Content-Type: application/json"}, R"({"hash":"x"})", {}}, 201, "",
       R"({"hash":"x"})"},
      {get("/missing"), 404, "application/json", "{}"},
      // Redirects are answers, never followed.
      {get("/redirect"), 302, "", ""},
      {get("/nowhere"), 404, "", ""},
  };
  for (const auto& c : cases) {
    auto r = session.perform(Context::background(), c.request);
    ASSERT_TRUE(r.has_value()) << c.request.url << ": " << r.error().message();
    EXPECT_EQ(r->status, c.status) << c.request.url;
    EXPECT_EQ(r->contentType, c.contentType) << c.request.url;
    EXPECT_EQ(r->body, c.body) << c.request.url;
  }
  // The redirect points at /text, which the first case asked for once. A second entry in the log
  // would come from following it.
  EXPECT_EQ(server.requests("/text").size(), 1u) << "redirect followed";
}

TEST_F(HttpSessionTest, SendsHeadersAndBody) {
  Request post{"POST", url("/echo"), {"Content-Type: application/json", "Accept: a/b"}, "{\"a\":1}", {}};
  ASSERT_TRUE(session.perform(Context::background(), post).has_value());
  ASSERT_TRUE(session.perform(Context::background(), get("/text")).has_value());
  auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, "{\"a\":1}");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(log[0].header("accept"), "a/b");
  // The session must not add these headers by itself. An Expect header would ask the server for an
  // interim answer before the body is sent.
  EXPECT_EQ(log[0].header("expect"), "");
  EXPECT_EQ(log[0].header("authorization"), "");
  // Nothing of the first request leaks into the next one.
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].body, "");
  // The first request set Accept to a/b on the same session; the second has to be back at the
  // default.
  EXPECT_EQ(log[1].header("accept"), "*/*");
  for (const auto& r : log) EXPECT_EQ(r.header("user-agent"), userAgent());
}

TEST_F(HttpSessionTest, OneConnectionPerSession) {
  for (int i = 0; i < 4; ++i) {
    // Rounds 0 and 2 ask for /missing, 1 and 3 for /text, so an error status is shown not to cost
    // the connection.
    auto r = session.perform(Context::background(), i % 2 ? get("/text") : get("/missing"));
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  EXPECT_EQ(server.connectionCount(), 1u);
  // A moved session keeps its connection.
  HttpSession moved = std::move(session);
  // From here on only `moved` is used, as `session` has been moved from.
  ASSERT_TRUE(moved.perform(Context::background(), get("/text")).has_value());
  EXPECT_EQ(server.connectionCount(), 1u);
  // Another session is another connection.
  HttpSession other;
  // The count covers connections accepted since the server started, so the second session raises
  // it from 1 to 2.
  ASSERT_TRUE(other.perform(Context::background(), get("/text")).has_value());
  EXPECT_EQ(server.connectionCount(), 2u);
}

// A peer that closes a kept-alive connection once it has read the next
// request (what an HTTP/2 GOAWAY or a dropped keep-alive connection looks
// like to the client) costs one new connection, never a second answer.
TEST_F(HttpSessionTest, UnansweredRequestOnAReusedConnectionGoesOnceMoreOnANewOne) {
  // The head promises 10 bytes but only 2 follow. Once part of an answer has arrived the request
  // must not be repeated, so this case expects a failure after a single try.
  constexpr std::string_view kPartial = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab";
  struct Case {
    std::string name;
    bool reuse;              // a request has gone over the session's connection before
    std::string firstReply;  // raw bytes the first try of the request gets, then the connection closes
    bool succeeds;
    size_t tries;        // requests the server received for the path
    size_t connections;  // connections the server accepted in all
  } cases[] = {
      {"closed before the answer", true, "", true, 2, 2},
      {"closed in the middle of the answer", true, std::string(kPartial), false, 1, 1},
      {"closed before the answer on a new connection", false, "", false, 1, 1},
  };
  for (const auto& c : cases) {
    HttpServer peer;
    // The handler runs outside the test's own thread, hence the atomic. It also holds `c` by
    // reference, which is fine as `peer` is destroyed at the end of each round, before the next
    // case.
    auto tries = std::make_shared<std::atomic<int>>(0);
    peer.route("GET", "/text", [](const HttpRequest&) { return HttpResponse{200, "text/plain", "hi"}; });
    peer.route("GET", "/flaky", [&c, tries](const HttpRequest&) {
      HttpResponse r{200, "text/plain", "answered"};
      // The counter is read before it is raised, so only the first try gets the raw bytes. In the
      // first case /text opens connection 1, the first /flaky request ends it, and the second is
      // answered on connection 2: two tries, two connections.
      if ((*tries)++ == 0) r.raw = c.firstReply;
      return r;
    });
    ASSERT_TRUE(peer.start().has_value());
    auto at = [&](std::string_view path) { return Request{"GET", peer.baseUrl() + std::string(path), {}, {}, {}}; };
    HttpSession fresh;
    // This request leaves an open connection in the session. Without it /flaky goes over a new
    // connection, where a close before the answer is an error and not a reason to try again.
    if (c.reuse) {
      ASSERT_TRUE(fresh.perform(Context::background(), at("/text")).has_value());
    }
    auto r = fresh.perform(Context::background(), at("/flaky"));
    EXPECT_EQ(r.has_value(), c.succeeds) << c.name << ": " << (r ? r->body : r.error().message());
    if (r) {
      EXPECT_EQ(r->body, "answered") << c.name;
    }
    EXPECT_EQ(peer.requests("/flaky").size(), c.tries) << c.name;
    EXPECT_EQ(peer.connectionCount(), c.connections) << c.name;
  }
}

TEST_F(HttpSessionTest, ContextEndsTheExchange) {
  const std::string slow = url("/slow");
  {
    Context ctx = Context::background().withCancel();
    // Cancelling waits until the server has logged the request, so it hits an exchange in
    // progress. Cancelling earlier could end the call before anything was sent, which is checked
    // separately below.
    std::thread canceller([&] {
      while (server.requests("/slow").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ctx.cancel();
    });
    auto r = session.perform(ctx, get("/slow"));
    // The thread is joined before the first assertion, since ASSERT returns from the test and
    // destroying a joinable thread would terminate the process.
    canceller.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Get \"" + slow + "\": context canceled");
    // The cause has to stay attached, so that callers need not rely on the message text alone.
    ASSERT_NE(r.error().cause(), nullptr);
  }
  {
    auto r = session.perform(Context::background().withTimeout(std::chrono::milliseconds(100)), get("/slow"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Get \"" + slow + "\": context deadline exceeded");
  }
  {
    Request limited = get("/slow");
    // The request's own timeout is kept apart from the context: it fails the exchange too, but the
    // message must not blame the context.
    limited.timeout = std::chrono::milliseconds(100);
    auto r = session.perform(Context::background(), limited);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("Get \"" + slow + "\": ")) << r.error().message();
    EXPECT_EQ(r.error().message().find("context"), std::string::npos) << r.error().message();
  }
  // A context that has already ended sends nothing.
  server.clearLog();
  Context done = Context::background().withCancel();
  done.cancel();
  auto r = session.perform(done, get("/text"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Get \"" + url("/text") + "\": context canceled");
  // A deadline of now has passed by the time perform() looks at it.
  auto late = session.perform(Context::background().withDeadline(Context::Clock::now()), get("/text"));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "Get \"" + url("/text") + "\": context deadline exceeded");
  EXPECT_TRUE(server.requests().empty());
  // The session is still usable afterwards.
  EXPECT_TRUE(session.perform(Context::background(), get("/text")).has_value());
}

TEST_F(HttpSessionTest, BodyCap) {
  const std::string big(1000, 'x');
  server.route("GET", "/sized", [&](const HttpRequest&) { return HttpResponse{200, "", big}; });
  // Without a length the cap can only strike while downloading.
  server.route("GET", "/unsized", [&](const HttpRequest&) {
    HttpResponse r;
    // There is no Content-Length, so the body ends where the connection closes and its size is
    // known only by counting what arrives.
    r.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big;
    return r;
  });
  // The cap is inclusive: 1000 bytes pass a cap of 1000 and fail one of 999. A cap of 0 admits no
  // body bytes; it does not mean unlimited.
  struct Case {
    std::string path;
    size_t cap;
    bool ok;
  } cases[] = {{"/sized", 1000, true},   {"/sized", 999, false},   {"/sized", 0, false},
               {"/unsized", 1000, true}, {"/unsized", 999, false}, {"/unsized", 1, false}};
  for (const auto& c : cases) {
    Request request = get(c.path);
    request.maxBodyBytes = c.cap;
    HttpSession fresh;
    auto r = fresh.perform(Context::background(), request);
    ASSERT_EQ(r.has_value(), c.ok) << c.path << " cap " << c.cap;
    if (c.ok) {
      EXPECT_EQ(r->body, big);
    } else {
      // The message gives the cap, not the size of the body, which is unknown when a download is
      // cut off.
      EXPECT_EQ(r.error().message(), sprintf("Get \"%s\": response body exceeds %d bytes", url(c.path), c.cap));
    }
  }
}

TEST_F(HttpSessionTest, RefusedRequests) {
  HttpServer tls;
  ASSERT_TRUE(tls.start(HttpServer::Options{0, testing::selfSignedTls()}).has_value());
  // The error spells the method with only its first letter in upper case, so DELETE reads Delete.
  // The ftp and DELETE cases point at the running fixture server, which lets its empty log show
  // that nothing was sent.
  struct Case {
    Request request;
    std::string contains;
  } cases[] = {
      // The peer's certificate is always checked.
      {Request{"GET", tls.baseUrl() + "/", {}, {}, {}}, "certificate"},
      {Request{"GET", "file:///etc/hostname", {}, {}, {}}, "Get \"file:///etc/hostname\": "},
      {Request{"GET", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/", {}, {}, {}}, "Get \"ftp://"},
      {Request{"DELETE", url("/text"), {}, {}, {}}, "Delete \""},
      {Request{"GET", "http://127.0.0.1:1/", {}, {}, {}}, "Get \"http://127.0.0.1:1/\": "},
  };
  for (const auto& c : cases) {
    auto r = session.perform(Context::background(), c.request);
    ASSERT_FALSE(r.has_value()) << c.request.url;
    EXPECT_NE(r.error().message().find(c.contains), std::string::npos) << r.error().message();
  }
  // The certificate is refused during the handshake, before any request could be written.
  EXPECT_TRUE(tls.requests().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpSessionTest, ProxyFromEnvironment) {
  HttpServer proxy;
  // A client sends a proxy the full URL in the request line, so the target echoed here is the
  // absolute address and not just /text.
  proxy.fallback([](const HttpRequest& r) { return HttpResponse{200, "text/plain", "via proxy " + r.target}; });
  ASSERT_TRUE(proxy.start().has_value());
  testing::ScopedEnv env({{"http_proxy", proxy.baseUrl()}, {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}});
  auto r = session.perform(Context::background(), get("/text"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->body, "via proxy " + url("/text"));
  EXPECT_TRUE(server.requests().empty());
}

// A peer that accepts the connection and then says nothing fails the
// request with the session's own limits, without any deadline from the
// caller: over TLS the handshake never ends (connect limit), over plain HTTP
// the answer never comes (stall limit). The context's deadline only keeps a
// broken limit from hanging the suite; it must not be what ends the request.
TEST_F(HttpSessionTest, SilentPeerFailsWithoutADeadline) {
  // A listener that never accepts: the kernel completes TCP handshakes for it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port was left at zero, so the kernel picks a free one; getsockname() then reads it back
  // for the URLs.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  // The backlog has room for the connections of both silent cases, which are never taken off the
  // queue.
  ASSERT_EQ(::listen(fd, 8), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string silent = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  struct Case {
    std::string url;
    std::string want;
  } cases[] = {
      {"https://" + silent + "/", "SSL connection timeout"},
      {"http://" + silent + "/", "Operation too slow"},
      {url("/slow"), "Operation too slow"},  // accepted, request read, answer held back
  };
  for (const auto& c : cases) {
    // Both limits are cut to one second, well below the 30 seconds of the context, and a new
    // session per case keeps one failure from affecting the next.
    HttpSession quick(std::chrono::seconds(1), std::chrono::seconds(1));
    auto got =
        quick.perform(Context::background().withTimeout(std::chrono::seconds(30)), Request{"GET", c.url, {}, {}, {}});
    ASSERT_FALSE(got.has_value()) << c.url;
    // The text tells which limit ended the request. Had the context's deadline done so, the
    // message would speak of the context and this check would fail.
    EXPECT_NE(got.error().message().find(c.want), std::string::npos) << got.error().message();
  }
  ::close(fd);
}

}  // namespace
}  // namespace quillet::net
