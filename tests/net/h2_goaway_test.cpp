// The HTTPS client against an HTTP/2 server that ends its connections with a
// graceful GOAWAY after an answer, as servers rotating their connections do.
//
// The client trusts only the system's CA directory, so each case runs in a
// child process with a mount namespace of its own, where /etc/ssl/certs holds
// the test server's certificate alone (root and unshare needed; skipped
// otherwise).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pkg/provenance/net/http.h"
#include "tests/net/self_signed.h"
#include "tests/support/h2_server.h"

namespace quillet::net {
namespace {

using testing::H2Server;
using testing::HttpRequest;
using testing::HttpResponse;

// Where libcurl looks up issuers, as the session asks it to.
constexpr const char* kCaDirectory = "/etc/ssl/certs";

// Makes this process's view of kCaDirectory hold `certPem` alone, under its
// hashed name; empty on success, else why it could not.
std::string trustOnly(const std::string& certPem) {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("mount --make-rprivate /: ") + std::strerror(errno);
  }
  if (::mount("quillet-test-certs", kCaDirectory, "tmpfs", 0, "size=1m,mode=0755") != 0) {
    return std::string("mount tmpfs: ") + std::strerror(errno);
  }
  ssl::Bio bio(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
  ssl::X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return "cannot read the test certificate";
  char name[32];
  std::snprintf(name, sizeof name, "/%08lx.0", X509_subject_name_hash(cert.get()));
  std::ofstream(std::string(kCaDirectory) + name) << certPem;
  return {};
}

// What one case saw, carried from the child to the test as JSON.
struct Seen {
  std::string unavailable;                // the sandbox could not be made
  std::vector<std::string> outcomes;      // per request: the body, or "error: <message>"
  std::vector<std::size_t> tries;         // per request: how often the server received its path
  std::vector<std::size_t> onConnection;  // per request: the connection that answered it
  std::size_t connections = 0;
  std::size_t unanswered = 0;  // requests a GOAWAY left unanswered
};

// Runs `requests` in order on one session against an HTTP/2 server that sends
// GOAWAY after every `goawayAfter`-th answer on a connection (0: never).
Seen exchange(const std::vector<Request>& requests, std::size_t goawayAfter, H2Server::GoawayTiming timing) {
  int out[2];
  if (::pipe(out) != 0) return Seen{"pipe", {}, {}, {}, 0, 0};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    nlohmann::json seen;
    const auto tls = testing::selfSignedTls();
    if (auto why = trustOnly(tls.certificateChainPem); !why.empty()) {
      seen["unavailable"] = why;
    } else {
      H2Server server([](const HttpRequest& r) { return HttpResponse{200, "text/plain", r.method + " " + r.path}; });
      if (auto started = server.start({.tls = tls, .goawayAfter = goawayAfter, .goawayTiming = timing}); !started) {
        seen["unavailable"] = started.error().message();
      } else {
        HttpSession session;
        for (const auto& request : requests) {
          Request r = request;
          r.url = server.baseUrl() + request.url;
          auto got = session.perform(Context::background().withTimeout(std::chrono::seconds(30)), r);
          seen["outcomes"].push_back(got ? got->body : "error: " + got.error().message());
        }
        for (const auto& request : requests) {
          auto received = server.requests(request.url);
          seen["tries"].push_back(received.size());
          seen["onConnection"].push_back(received.empty() ? 0 : received.back().connection);
        }
        seen["connections"] = server.connectionCount();
        seen["unanswered"] = server.unansweredCount();
      }
    }
    const std::string text = seen.dump();
    [[maybe_unused]] auto n = ::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (text.empty()) return Seen{"the child said nothing", {}, {}, {}, 0, 0};
  const auto j = nlohmann::json::parse(text);
  Seen seen;
  seen.unavailable = j.value("unavailable", "");
  if (!seen.unavailable.empty()) return seen;
  seen.outcomes = j.at("outcomes").get<std::vector<std::string>>();
  seen.tries = j.at("tries").get<std::vector<std::size_t>>();
  seen.onConnection = j.at("onConnection").get<std::vector<std::size_t>>();
  seen.connections = j.at("connections").get<std::size_t>();
  seen.unanswered = j.at("unanswered").get<std::size_t>();
  return seen;
}

Request get(std::string path) { return Request{"GET", std::move(path), {}, {}, {}}; }
Request post(std::string path) { return Request{"POST", std::move(path), {"Content-Type: text/plain"}, "x", {}}; }

// After a GOAWAY the next request goes, once, on one new connection; every
// request is answered, and none that was answered is sent twice. A request
// the GOAWAY crossed (sent on the old connection, never answered there) is
// the one that goes again.
TEST(HttpSessionH2, GoawayAfterAnAnswerCostsOneNewConnection) {
  using enum H2Server::GoawayTiming;
  struct Case {
    std::string name;
    std::vector<Request> requests;  // each path asked once
    std::size_t goawayAfter;
    H2Server::GoawayTiming timing;
    std::vector<std::size_t> onConnection;  // the connection each answer came on
    std::size_t unanswered;                 // requests a GOAWAY crossed, sent again
  } cases[] = {
      {"no GOAWAY: one connection", {get("/a"), get("/b"), post("/c")}, 0, kWithTheAnswer, {1, 1, 1}, 0},
      {"GOAWAY with each answer", {get("/a"), get("/b"), post("/c")}, 1, kWithTheAnswer, {1, 2, 3}, 0},
      {"GOAWAY crossing each next request",
       {get("/a"), get("/b"), post("/c")},
       1,
       kCrossingTheNextRequest,
       {1, 2, 3},
       2},
      {"GOAWAY crossing a POST", {get("/a"), post("/b")}, 1, kCrossingTheNextRequest, {1, 2}, 1},
      {"GOAWAY crossing the request after the second answer",
       {get("/a"), post("/b"), get("/c"), get("/d")},
       2,
       kCrossingTheNextRequest,
       {1, 1, 2, 2},
       1},
  };
  for (const auto& c : cases) {
    const Seen seen = exchange(c.requests, c.goawayAfter, c.timing);
    if (!seen.unavailable.empty()) GTEST_SKIP() << "no mount namespace: " << seen.unavailable;
    ASSERT_EQ(seen.outcomes.size(), c.requests.size()) << c.name;
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(seen.outcomes[i], c.requests[i].method + " " + c.requests[i].url) << c.name;
      EXPECT_EQ(seen.tries[i], 1u) << c.name << ": " << c.requests[i].url;
      EXPECT_EQ(seen.onConnection[i], c.onConnection[i]) << c.name << ": " << c.requests[i].url;
    }
    EXPECT_EQ(seen.connections, c.onConnection.back()) << c.name;
    EXPECT_EQ(seen.unanswered, c.unanswered) << c.name;
  }
}

}  // namespace
}  // namespace quillet::net
