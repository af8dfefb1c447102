// What the test servers (HTTP/1.1 and HTTP/2) share to get going: a TLS
// server context from a PEM chain and key, and a listening socket on
// 127.0.0.1.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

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

}  // namespace quillet::testing
