// What the test servers (HTTP/1.1 and HTTP/2) share to get going: a TLS
// server context from a PEM chain and key, a listening socket on 127.0.0.1,
// and the thread that accepts connections on it.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "pkg/provenance/crypto/ssl.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::testing {

using SslCtx = ssl::Owned<SSL_CTX, SSL_CTX_free>;
using SslPtr = ssl::Owned<SSL, SSL_free>;

// A TLS 1.2+ server context holding `chainPem` (leaf first, then any
// intermediates) and its `keyPem`. Errors name the part that did not load.
Result<SslCtx> serverTlsContext(const std::string& chainPem, const std::string& keyPem);

// A listening TCP socket bound to 127.0.0.1:`port` (0: an ephemeral port),
// close-on-exec, with the port it got.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
};
Result<Listener> listenOnLoopback(std::uint16_t port);

// A listening socket on 127.0.0.1 and one thread accepting on it. Each
// accepted socket (close-on-exec) is handed to `adopt`, which owns it from
// then on and returns false to end the accepting. `stop` (also run on
// destruction, and safe to repeat) wakes the thread, joins it and closes
// the listening socket; sockets already handed over are the owner's.
class Acceptor {
 public:
  using Adopt = std::function<bool(int fd)>;

  Acceptor() = default;
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;
  ~Acceptor() { stop(); }

  // Listens on `port` (0: an ephemeral one) and starts accepting. Errors:
  // listenOnLoopback's, and "pipe: REASON".
  Status start(std::uint16_t port, Adopt adopt);
  void stop();
  // The port listened on; 0 before `start`.
  std::uint16_t port() const { return port_; }

 private:
  void loop();

  Adopt adopt_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};  // self-pipe waking the accepting thread
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace quillet::testing
