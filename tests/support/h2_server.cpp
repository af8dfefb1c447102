/*
 * Serves HTTP/2 over TLS on the loopback address, answers through a handler, and can end a
 * connection with a GOAWAY. The acceptor hands each socket to `adopt`, which starts a worker;
 * `serve` does the handshake, then alternates between sending what nghttp2 has queued and feeding
 * it what arrives. Callbacks gather each stream's request, `answer` runs the handler on the same
 * thread, and the stream's close decides whether a GOAWAY follows. The server's mutex guards the
 * log, counters, connection list and stop flag; a session and its streams are touched only by
 * their worker.
 */
#include "tests/support/h2_server.h"

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>

#include "pkg/provenance/sys/output.h"
#include "tests/support/server_socket.h"

namespace quillet::testing {
namespace {

// 64 << 20 is 67,108,864 bytes, the most one request's body may hold; the chunk that would pass it
// ends the connection.
constexpr std::size_t kMaxBodyBytes = 64 << 20;
constexpr unsigned char kAlpnH2[] = {2, 'h', '2'};

// Offers "h2" alone; a client without it gets no protocol and is dropped
// after the handshake.
int selectH2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
             void*) {
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, kAlpnH2, sizeof kAlpnH2, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct SessionDeleter {
  void operator()(nghttp2_session* s) const { nghttp2_session_del(s); }
};
struct CallbacksDeleter {
  void operator()(nghttp2_session_callbacks* c) const { nghttp2_session_callbacks_del(c); }
};

}  // namespace

struct H2Server::TlsContext {
  SslCtx ctx;
};

// One accepted socket and its HTTP/2 session. `fd` is closed by the serving
// thread under the server's mutex, so that `stop` never shuts down a
// recycled descriptor.
struct H2Server::Connection {
  // A request being received, then its answer being sent.
  struct Stream {
    HttpRequest request;
    std::map<std::string, std::string> pseudo;  // ":method", ":path", ":authority"
    std::string answer;
    std::size_t sent = 0;
    // Set when a GOAWAY is due once this answer has gone out.
    bool goawayAfter = false;
  };

  H2Server* server = nullptr;
  int fd = -1;
  // Set under the server's mutex together with closing `fd`; from then on `stop` skips the
  // connection and `adopt` may drop it from the list.
  bool closed = false;
  std::size_t number = 0;
  SslPtr ssl;
  std::unique_ptr<nghttp2_session, SessionDeleter> session;
  std::map<std::int32_t, Stream> streams;
  std::size_t answered = 0;
  std::int32_t lastStream = 0;   // the last stream served, once a GOAWAY is due
  bool closeAfterFlush = false;  // the GOAWAY has been submitted

  // Queues the GOAWAY that is due; the connection closes once it is sent.
  void goaway() {
    // A `lastStream` of 0 means no GOAWAY is due, as client stream IDs start at 1; the flag keeps
    // it to one per connection.
    if (lastStream == 0 || closeAfterFlush) return;
    if (nghttp2_submit_goaway(session.get(), NGHTTP2_FLAG_NONE, lastStream, NGHTTP2_NO_ERROR, nullptr, 0) != 0) return;
    closeAfterFlush = true;
    std::lock_guard lock(server->mutex_);
    ++server->goaways_;
  }

  bool writeAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      int n = SSL_write(ssl.get(), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Sends everything the session has queued; false when the peer is gone.
  bool flush() {
    for (;;) {
      const std::uint8_t* data = nullptr;
      // Each call yields the next serialized piece, in memory valid only until the following call,
      // so it is written out before asking again.
      const ssize_t n = nghttp2_session_mem_send(session.get(), &data);
      if (n < 0) return false;
      if (n == 0) return true;
      if (!writeAll(data, static_cast<std::size_t>(n))) return false;
    }
  }

  // The stream's request is complete: log it, ask the handler, queue the
  // answer. A stream past the GOAWAY's last one is left unanswered, unlogged.
  int answer(std::int32_t id) {
    auto it = streams.find(id);
    if (it == streams.end() || lastStream != 0) return 0;
    Stream& s = it->second;
    HttpRequest& r = s.request;
    r.connection = number;
    r.method = s.pseudo[":method"];
    r.target = s.pseudo[":path"];
    if (!s.pseudo[":authority"].empty()) r.headers["host"] = s.pseudo[":authority"];
    // For "/a?b=1" the path is "/a" and the query "b=1"; without a '?' q is npos and substr takes
    // the whole target.
    const std::size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    {
      std::lock_guard lock(server->mutex_);
      server->log_.push_back(r);
    }
    HttpResponse response;
    // This runs inside an nghttp2 callback, C code that an exception must not cross, so a throwing
    // handler becomes a 500 answer. The mutex is not held during the call.
    try {
      response = server->handler_(r);
    } catch (const std::exception& e) {
      response = HttpResponse{500, "text/plain", std::string("handler threw: ") + e.what()};
    }
    // The wait holds up this connection alone, and `stop` cuts it short; the failure code then
    // makes mem_recv fail, and the worker finishes.
    if (response.delay.count() > 0 && !server->waitUnlessStopped(response.delay)) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    ++answered;
    const std::size_t every = server->options_.goawayAfter;
    // With `every` at 2 the second answer qualifies; 0 turns the count off and leaves the choice
    // to `response.close`.
    s.goawayAfter = response.close || (every > 0 && answered % every == 0);
    if (response.raw) {
      // A raw answer is not sent over HTTP/2; the stream is reset instead. As it closes with an
      // error, it brings no GOAWAY, whatever `goawayAfter` says.
      return nghttp2_submit_rst_stream(session.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    }

    std::vector<std::pair<std::string, std::string>> fields = {{":status", std::to_string(response.status)}};
    if (!response.contentType.empty()) fields.emplace_back("content-type", response.contentType);
    fields.emplace_back("content-length", std::to_string(response.body.size()));
    for (const auto& [name, value] : response.headers) fields.emplace_back(lower(name), value);
    // These entries point into `fields`, which must stay unchanged until the submit below; nghttp2
    // copies names and values there, as no NO_COPY flag is set.
    std::vector<nghttp2_nv> nva;
    for (auto& [name, value] : fields) {
      nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(name.data()),
                               reinterpret_cast<std::uint8_t*>(value.data()), name.size(), value.size(),
                               NGHTTP2_NV_FLAG_NONE});
    }
    // The body moves into the stream because nghttp2 reads it after this function has returned.
    // Map nodes do not move, so `&s` stays valid until the stream is erased.
    s.answer = std::move(response.body);
    nghttp2_data_provider body{};
    body.source.ptr = &s;
    body.read_callback = [](nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length, std::uint32_t* flags,
                            nghttp2_data_source* source, void*) -> ssize_t {
      auto* stream = static_cast<Stream*>(source->ptr);
      const std::size_t n = std::min(length, stream->answer.size() - stream->sent);
      std::memcpy(buf, stream->answer.data() + stream->sent, n);
      stream->sent += n;
      // EOF goes with the last bytes: an answer of 20000 bytes read 16384 at a time gives 16384,
      // then 3616 with the flag.
      if (stream->sent == stream->answer.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(n);
    };
    // A HEAD request, or an empty body, ends the stream with the headers.
    const bool withBody = r.method != "HEAD" && !s.answer.empty();
    return nghttp2_submit_response(session.get(), id, nva.data(), nva.size(), withBody ? &body : nullptr);
  }

  // The answer of stream `id` has gone out in full; when a GOAWAY is to
  // follow, it names this stream as the last one the connection serves.
  void sentInFull(std::int32_t id) {
    auto it = streams.find(id);
    if (it == streams.end()) return;
    if (it->second.goawayAfter && lastStream == 0) {
      // The first such stream fixes the value, and requests completed later go unanswered. With
      // the other timing, the GOAWAY is held back until a new request begins.
      lastStream = id;
      if (server->options_.goawayTiming == GoawayTiming::kWithTheAnswer) goaway();
    }
    streams.erase(it);
  }

  // The session's callbacks; `user` is the connection.
  static Connection& of(void* user) { return *static_cast<Connection*>(user); }

  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    // The request category leaves out trailers, which are HEADERS frames too but belong to a
    // stream already open.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      Connection& c = of(user);
      if (c.lastStream != 0) {
        // The next request is what a held-back GOAWAY crosses.
        c.goaway();
        std::lock_guard lock(c.server->mutex_);
        ++c.server->unanswered_;
        // No record is made for this stream, so the later header, data and end callbacks find
        // nothing under its ID and do nothing.
        return 0;
      }
      of(user).streams[frame->hd.stream_id];
    }
    return 0;
  }

  static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                      const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
    auto it = of(user).streams.find(frame->hd.stream_id);
    if (it == of(user).streams.end()) return 0;
    std::string n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (n.starts_with(':')) {
      it->second.pseudo[n] = std::move(v);
    } else {
      it->second.request.headers[lower(n)] = std::move(v);
    }
    return 0;
  }

  static int onData(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                    void* user) {
    auto it = of(user).streams.find(id);
    if (it == of(user).streams.end()) return 0;
    std::string& body = it->second.request.body;
    // The body never exceeds the limit, so this subtraction cannot wrap around.
    if (len > kMaxBodyBytes - body.size()) return NGHTTP2_ERR_CALLBACK_FAILURE;
    body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  static int onFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    const bool request = frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA;
    // END_STREAM comes on the HEADERS frame of a request without a body, otherwise on the last
    // DATA frame or on trailers.
    if (request && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) return of(user).answer(frame->hd.stream_id);
    return 0;
  }

  static int onStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t errorCode, void* user) {
    if (errorCode == NGHTTP2_NO_ERROR) {
      of(user).sentInFull(id);
    } else {
      of(user).streams.erase(id);
    }
    return 0;
  }
};

H2Server::H2Server(HttpHandler handler) : handler_(std::move(handler)) {}

H2Server::~H2Server() { stop(); }

Status H2Server::start(Options options) {
  {
    std::lock_guard lock(mutex_);
    // `started_` is not reset, so a server can be started once at most, even when that start
    // failed.
    if (started_) return fail("h2 server: already started");
    started_ = true;
  }
  options_ = std::move(options);
  auto ctx = serverTlsContext(options_.tls.certificateChainPem, options_.tls.privateKeyPem);
  if (!ctx) return fail("h2 server: " + ctx.error().message());
  SSL_CTX_set_alpn_select_cb(ctx->get(), &selectH2, nullptr);
  // In place before the acceptor starts, since the first worker may need the context at once.
  tls_ = std::make_unique<TlsContext>(TlsContext{std::move(*ctx)});

  if (auto st = acceptor_.start(options_.port, [this](int fd) { return adopt(fd); }); !st) {
    return fail("h2 server: " + st.error().message());
  }
  return {};
}

void H2Server::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (auto& c : connections_) {
      // Wakes a worker blocked in a read or a handshake; closing the descriptor stays the worker's
      // task.
      if (!c->closed) ::shutdown(c->fd, SHUT_RDWR);
    }
  }
  stopped_.notify_all();
  acceptor_.stop();
  // Joined without the mutex, which each worker takes in `finish`. `stopping_` already makes
  // `adopt` refuse sockets, so the list no longer grows.
  for (auto& t : workers_) t.join();
  workers_.clear();
}

std::string H2Server::baseUrl() const { return sprintf("https://127.0.0.1:%d", acceptor_.port()); }

std::vector<HttpRequest> H2Server::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<HttpRequest> H2Server::requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<HttpRequest> out;
  for (const auto& r : log_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t H2Server::connectionCount() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::size_t H2Server::goawayCount() const {
  std::lock_guard lock(mutex_);
  return goaways_;
}

std::size_t H2Server::unansweredCount() const {
  std::lock_guard lock(mutex_);
  return unanswered_;
}

// True after the full delay, false once stopping has begun; the predicate also catches a stop that
// came before the wait.
bool H2Server::waitUnlessStopped(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !stopped_.wait_for(lock, delay, [this] { return stopping_; });
}

// Owns `fd` from here on: it is closed at once when the server is stopping, otherwise by the
// worker's `finish`.
bool H2Server::adopt(int fd) {
  auto connection = std::make_shared<Connection>();
  connection->server = this;
  connection->fd = fd;
  std::lock_guard lock(mutex_);
  if (stopping_) {
    ::close(fd);
    return false;
  }
  // Finished connections are dropped here, but their threads stay in `workers_` until `stop` joins
  // them.
  std::erase_if(connections_, [](const auto& c) { return c->closed; });
  connections_.push_back(connection);
  workers_.emplace_back([this, connection] { serve(connection); });
  return true;
}

void H2Server::serve(const std::shared_ptr<Connection>& c) {
  // A peer that goes away must not kill the test program (OpenSSL's socket
  // writes do not pass MSG_NOSIGNAL).
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  bool graceful = false;
  auto finish = [&] {
    if (c->ssl && graceful) {
      // As a server rotating its connections does: close_notify, then the
      // write side; what the client still sends is read and dropped until it
      // closes too (or a second passes), so that no reset cuts the answer.
      SSL_shutdown(c->ssl.get());
      ::shutdown(c->fd, SHUT_WR);
      char sink[4096];
      for (;;) {
        pollfd p{c->fd, POLLIN, 0};
        // Reads the raw socket, as the bytes are only dropped. Each wait lasts at most 1000 ms; a
        // timeout, an error or the client's close ends the loop.
        if (::poll(&p, 1, 1000) <= 0 || ::recv(c->fd, sink, sizeof sink, 0) <= 0) break;
      }
    }
    c->session.reset();
    std::lock_guard lock(mutex_);
    c->ssl.reset();
    ::close(c->fd);
    c->closed = true;
  };

  c->ssl.reset(SSL_new(tls_->ctx.get()));
  if (!c->ssl || SSL_set_fd(c->ssl.get(), c->fd) != 1 || SSL_accept(c->ssl.get()) != 1) {
    ERR_clear_error();
    c->ssl.reset();
    return finish();
  }
  const unsigned char* alpn = nullptr;
  unsigned int alpnLength = 0;
  SSL_get0_alpn_selected(c->ssl.get(), &alpn, &alpnLength);
  if (alpnLength != 2 || std::memcmp(alpn, "h2", 2) != 0) return finish();
  {
    std::lock_guard lock(mutex_);
    c->number = ++accepted_;
  }

  nghttp2_session_callbacks* raw = nullptr;
  if (nghttp2_session_callbacks_new(&raw) != 0) return finish();
  std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter> callbacks(raw);
  nghttp2_session_callbacks_set_on_begin_headers_callback(raw, &Connection::onBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(raw, &Connection::onHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(raw, &Connection::onData);
  nghttp2_session_callbacks_set_on_frame_recv_callback(raw, &Connection::onFrameRecv);
  nghttp2_session_callbacks_set_on_stream_close_callback(raw, &Connection::onStreamClose);
  nghttp2_session* session = nullptr;
  if (nghttp2_session_server_new(&session, raw, c.get()) != 0) return finish();
  c->session.reset(session);

  const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
  // HTTP/2 requires SETTINGS as the server's first frame; it is only queued here and leaves with
  // the first `flush`.
  if (nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 1) != 0) return finish();
  for (;;) {
    // Flushing comes before reading: answers queued during the last mem_recv must leave before the
    // thread blocks in SSL_read, or the client would wait for them. A stream that closes during
    // the flush may queue a GOAWAY, which the same flush still sends before `closeAfterFlush` is
    // tested.
    if (!c->flush()) return finish();
    if (c->closeAfterFlush) {
      graceful = true;
      return finish();
    }
    if (nghttp2_session_want_read(session) == 0 && nghttp2_session_want_write(session) == 0) return finish();
    std::uint8_t chunk[16 << 10];
    const int n = SSL_read(c->ssl.get(), chunk, sizeof chunk);
    if (n <= 0) return finish();
    if (nghttp2_session_mem_recv(session, chunk, static_cast<std::size_t>(n)) < 0) return finish();
  }
}

}  // namespace quillet::testing
