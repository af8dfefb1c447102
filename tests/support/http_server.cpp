/*
 * Answers HTTP/1.1 requests from registered handlers over plain or TLS sockets, with one thread
 * per connection. `start` has accepted sockets handed to `adopt`, which records the connection and
 * starts a worker in `serve`. That worker reads a request, logs it, gets the answer from
 * `dispatch` and writes it through `send`, looping while the connection is kept alive. One mutex
 * guards the routes, log, connection records and stop flag; it is not held while handlers run or
 * sockets are read or written. `stop` sets the flag, shuts the sockets down to unblock the
 * workers, ends the accepting and then joins.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <exception>

#include "pkg/provenance/crypto/ssl.h"
#include "pkg/provenance/sys/output.h"
#include "tests/support/server_socket.h"

namespace quillet::testing {
namespace {

// Checked before each further read while the blank line is missing, so a head can overshoot 65536
// bytes by up to one read.
constexpr std::size_t kMaxHeaderBytes = 64 << 10;
constexpr std::size_t kMaxBodyBytes = 64 << 20;

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: `std::tolower` is undefined for a negative `char`, such as a byte above 0x7F
  // where `char` is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a query component: "a%2Fb+c" gives "a/b c". A "%" without two hex digits after it is
// kept as it stands, so "5%" and "%zz" come out unchanged.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 422:
      return "Unprocessable Entity";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      // A placeholder keeps the status line well formed for codes not listed here.
      return "Status";
  }
}

bool pathMatches(const std::string& pattern, const std::string& path) {
  if (pattern.size() >= 2 && pattern.ends_with("/*")) {
    std::string_view prefix(pattern.data(), pattern.size() - 1);  // keeps the "/"
    return path.size() > prefix.size() && path.starts_with(prefix);
  }
  return pattern == path;
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  auto it = headers.find(lower(name));
  // An absent header and one with an empty value look the same to the caller.
  return it == headers.end() ? std::string() : it->second;
}

std::optional<std::string> HttpRequest::queryValue(std::string_view key) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    std::size_t eq = pair.find('=');
    // Names are compared after decoding, so `key` must be given in decoded form. With
    // "x=1&x=2&flag", "x" yields "1" and "flag", having no "=", yields an empty string rather than
    // nullopt.
    std::string name = percentDecode(pair.substr(0, eq));
    if (name != key) continue;
    return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

struct HttpServer::TlsContext {
  SslCtx ctx;
};

// One accepted socket. `fd` is closed by the serving thread under the
// server's mutex, so that `stop` never shuts down a recycled descriptor.
struct HttpServer::Connection {
  int fd = -1;
  // Guarded by the server's mutex and set together with the close of `fd`; `stop` skips such
  // records and `adopt` drops them.
  bool closed = false;
  std::size_t number = 0;
  // Null on a plain connection, which is how the read and write methods choose between OpenSSL and
  // the bare socket.
  SslPtr ssl;
  std::string buffer;  // bytes read but not yet consumed

  // Appends what the peer sends next; false on end of stream or error.
  bool readMore() {
    char chunk[16 << 10];
    for (;;) {
      long n;
      if (ssl) {
        n = SSL_read(ssl.get(), chunk, sizeof chunk);
        if (n <= 0) return false;
      } else {
        n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  bool writeAll(std::string_view data) {
    while (!data.empty()) {
      long n;
      if (ssl) {
        // `SSL_write` takes an int length, so larger data goes out in pieces of at most 1 GiB.
        n = SSL_write(ssl.get(), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
        if (n <= 0) return false;
      } else {
        n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
};

// Defined here, where `TlsContext` is complete, because the `unique_ptr` member cannot be
// destroyed through an incomplete type.
HttpServer::HttpServer() = default;

HttpServer::~HttpServer() { stop(); }

Status HttpServer::start(Options options) {
  {
    std::lock_guard lock(mutex_);
    if (started_) return fail("http server: already started");
    // Claimed under the mutex, so that of two concurrent calls just one goes on.
    started_ = true;
  }
  // The context has to be in place before the acceptor starts: a client may connect at once, and
  // workers read `tls_` without the lock.
  if (options.tls) {
    auto ctx = serverTlsContext(options.tls->certificateChainPem, options.tls->privateKeyPem);
    if (!ctx) return fail("http server: " + ctx.error().message());
    tls_ = std::make_unique<TlsContext>(TlsContext{std::move(*ctx)});
  }

  if (auto st = acceptor_.start(options.port, [this](int fd) { return adopt(fd); }); !st) {
    return fail("http server: " + st.error().message());
  }
  return {};
}

void HttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (auto& c : connections_) {
      // Shutting down makes a worker blocked in a read or write return; closing the descriptor
      // stays with that worker.
      if (!c->closed) ::shutdown(c->fd, SHUT_RDWR);
    }
  }
  stopped_.notify_all();
  // Called without the mutex, as are the joins below: `adopt` and the workers' cleanup need it,
  // and holding it here would deadlock.
  acceptor_.stop();
  // The accepting has ended, so no worker is added any more.
  for (auto& t : workers_) t.join();
  workers_.clear();
}

void HttpServer::route(std::string method, std::string path, HttpHandler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back(Route{std::move(method), std::move(path), std::move(handler)});
}

void HttpServer::fallback(HttpHandler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

void HttpServer::editAnswers(AnswerEditor edit) {
  std::lock_guard lock(mutex_);
  edit_ = std::move(edit);
}

std::string HttpServer::baseUrl() const {
  // The scheme follows `tls_`, which `start` sets, so call this after `start`.
  return sprintf("%s://127.0.0.1:%d", tls_ ? "https" : "http", acceptor_.port());
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<HttpRequest> HttpServer::requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<HttpRequest> out;
  for (const auto& r : log_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t HttpServer::connectionCount() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void HttpServer::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
  // Connection numbers come from this counter, so the next connection is number 1 again.
  accepted_ = 0;
}

bool HttpServer::waitUnlessStopped(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // `wait_for` returns the predicate's value: true if stopping, false if the delay ran out. The
  // predicate also covers a stop that came before the wait and spurious wakeups.
  return !stopped_.wait_for(lock, delay, [this] { return stopping_; });
}

bool HttpServer::adopt(int fd) {
  auto connection = std::make_shared<Connection>();
  connection->fd = fd;
  std::lock_guard lock(mutex_);
  // Tested under the mutex `stop` uses to set the flag, so a socket is either recorded in time to
  // be shut down by `stop` or refused here.
  if (stopping_) {
    ::close(fd);
    return false;
  }
  connection->number = ++accepted_;
  // Drop the records of connections that have ended.
  std::erase_if(connections_, [](const auto& c) { return c->closed; });
  connections_.push_back(connection);
  // The lambda holds its own reference to the connection, so the record outlives its removal from
  // `connections_`.
  workers_.emplace_back([this, connection] { serve(connection); });
  return true;
}

bool HttpServer::send(Connection& c, std::string_view out, const HttpResponse& response) {
  if (response.dripBytes == 0) return c.writeAll(out);
  while (!out.empty()) {
    const std::size_t n = std::min(out.size(), response.dripBytes);
    if (!c.writeAll(out.substr(0, n))) return false;
    out.remove_prefix(n);
    // No pause follows the last piece: 10 bytes with `dripBytes` 4 go out as 4, 4 and 2, with two
    // waits.
    if (!out.empty() && !waitUnlessStopped(response.dripEvery)) return false;
  }
  return true;
}

HttpResponse HttpServer::dispatch(const HttpRequest& request) {
  HttpHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Searched from the newest route back, which lets a later route override an earlier one.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (it->method == request.method && pathMatches(it->path, request.path)) {
        handler = it->handler;
        break;
      }
    }
    if (!handler) handler = fallback_;
  }
  HttpResponse response{404, "", ""};
  try {
    // Runs on a copy taken under the lock, with the lock released, so a handler may itself call
    // `route` or `requests` without deadlock, and a slow one does not hold up other connections.
    if (handler) response = handler(request);
  } catch (const std::exception& e) {
    response = HttpResponse{500, "text/plain", std::string("handler threw: ") + e.what()};
  }
  AnswerEditor edit;
  {
    std::lock_guard lock(mutex_);
    edit = edit_;
  }
  // Applies to the 404 and 500 answers made above as well as to a handler's own.
  if (edit) edit(request, response);
  return response;
}

void HttpServer::serve(std::shared_ptr<Connection> c) {
  // A peer that goes away must not kill the test program: keep SIGPIPE from
  // this thread (OpenSSL's socket writes do not pass MSG_NOSIGNAL).
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  auto finish = [&] {
    // Sent before taking the mutex: a write that blocks while holding it would keep `stop` from
    // shutting the socket down.
    if (c->ssl) SSL_shutdown(c->ssl.get());
    std::lock_guard lock(mutex_);
    c->ssl.reset();
    ::close(c->fd);
    c->closed = true;
  };

  if (tls_) {
    c->ssl.reset(SSL_new(tls_->ctx.get()));
    if (!c->ssl || SSL_set_fd(c->ssl.get(), c->fd) != 1 || SSL_accept(c->ssl.get()) != 1) {
      ERR_clear_error();
      // Dropped first so that `finish` skips `SSL_shutdown`, which must not follow a failed
      // handshake.
      c->ssl.reset();
      finish();
      return;
    }
  }

  for (;;) {
    // Head: request line and headers.
    std::size_t end;
    while ((end = c->buffer.find("\r\n\r\n")) == std::string::npos) {
      if (c->buffer.size() > kMaxHeaderBytes || !c->readMore()) return finish();
    }
    std::string head = c->buffer.substr(0, end);
    // What remains is the start of the body, or a pipelined request.
    c->buffer.erase(0, end + 4);

    HttpRequest request;
    request.connection = c->number;
    std::size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = std::string_view(head).substr(0, lineEnd);
    std::size_t sp1 = requestLine.find(' ');
    std::size_t sp2 = requestLine.rfind(' ');
    // Equal positions mean a single space, so no version. For "GET /a?x=1 HTTP/1.1" the spaces are
    // at 3 and 10, and the target is the 6 bytes from 4.
    if (sp1 == std::string_view::npos || sp2 == sp1) return finish();
    request.method = std::string(requestLine.substr(0, sp1));
    request.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view version = requestLine.substr(sp2 + 1);
    std::size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);

    std::string_view rest =
        lineEnd == std::string::npos ? std::string_view() : std::string_view(head).substr(lineEnd + 2);
    while (!rest.empty()) {
      std::size_t eol = rest.find("\r\n");
      std::string_view line = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      request.headers[lower(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
    }

    // Any version other than HTTP/1.1 ends the connection after one answer, whatever its
    // Connection header says.
    bool keepAlive = version == "HTTP/1.1" && lower(request.header("connection")) != "close";
    if (!request.header("transfer-encoding").empty()) {
      c->writeAll("HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      // The connection must end here: the unread body would otherwise be parsed as the next
      // request.
      return finish();
    }
    std::size_t length = 0;
    std::string lengthText = request.header("content-length");
    if (!lengthText.empty()) {
      auto [p, ec] = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
      // Besides oversized values this rejects trailing text such as "12ab", signs, and numbers
      // that overflow `std::size_t`. A missing header leaves the length at 0.
      if (ec != std::errc() || p != lengthText.data() + lengthText.size() || length > kMaxBodyBytes) {
        c->writeAll("HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return finish();
      }
    }
    // The interim answer is skipped when the whole body has already arrived.
    if (lower(request.header("expect")) == "100-continue" && c->buffer.size() < length) {
      if (!c->writeAll("HTTP/1.1 100 Continue\r\n\r\n")) return finish();
    }
    while (c->buffer.size() < length) {
      if (!c->readMore()) return finish();
    }
    request.body = c->buffer.substr(0, length);
    c->buffer.erase(0, length);

    {
      std::lock_guard lock(mutex_);
      // Logged before the answer is made, so a client that has its answer will find the request in
      // the log.
      log_.push_back(request);
    }
    HttpResponse response = dispatch(request);
    if (response.delay.count() > 0 && !waitUnlessStopped(response.delay)) return finish();

    if (response.raw) {
      // The result does not matter, since the connection is closed either way.
      c->writeAll(*response.raw);
      return finish();
    }
    // Kept apart from `keepAlive` for `closeSilently`: there the loop ends after the answer, but
    // no "Connection: close" line warns the client.
    const bool announceClose = !keepAlive || response.close;
    keepAlive = keepAlive && !response.close && !response.closeSilently;
    std::string out = sprintf("HTTP/1.1 %d %s\r\n", response.status, reasonPhrase(response.status));
    if (!response.contentType.empty()) out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    if (announceClose) out += "Connection: close\r\n";
    out += "\r\n";
    // A HEAD answer still carries the Content-Length of the body left out here.
    if (request.method != "HEAD") out += response.body;
    if (!send(*c, out, response) || !keepAlive) return finish();
  }
}

}  // namespace quillet::testing
