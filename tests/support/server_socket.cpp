/*
 * Sets up the server side of a connection in two independent parts: a TLS context loaded from PEM
 * text, and a loopback socket with a thread accepting on it. The thread waits on the socket and on
 * a pipe at once; stop writes a byte to the pipe to end that wait, then joins. The descriptors are
 * set before the thread starts and stop closes them only after it has ended, so they need no lock.
 */
#include "tests/support/server_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/provenance/sys/output.h"

namespace quillet::testing {

Result<SslCtx> serverTlsContext(const std::string& chainPem, const std::string& keyPem) {
  SslCtx ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return fail(ssl::lastError("SSL_CTX_new failed"));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);

  // The BIO reads chainPem in place, and its position carries on from one certificate to the next:
  // the first read gives the leaf, the later ones the chain.
  ssl::Bio chain(BIO_new_mem_buf(chainPem.data(), static_cast<int>(chainPem.size())));
  ssl::X509Ptr leaf(PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr));
  if (!leaf || SSL_CTX_use_certificate(ctx.get(), leaf.get()) != 1) {
    return fail("certificate: " + ssl::lastError("no certificate"));
  }
  while (ssl::X509Ptr extra{PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr)}) {
    // On success the context owns the certificate.
    if (SSL_CTX_add_extra_chain_cert(ctx.get(), extra.get()) != 1) {
      return fail("chain: " + ssl::lastError("cannot add certificate"));
    }
    extra.release();
  }
  ERR_clear_error();  // the end of the PEM stream leaves an error behind

  ssl::Bio keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
  ssl::PKey key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!key || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1) {
    return fail("private key: " + ssl::lastError("unusable key"));
  }
  return ctx;
}

Result<Listener> listenOnLoopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(sprintf("socket: %s", sys::describeErrno(errno)));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    // close may overwrite errno, so the reason is saved first.
    int err = errno;
    ::close(fd);
    return fail(sprintf("bind 127.0.0.1:%d: %s", port, sys::describeErrno(err)));
  }
  // With port 0 the kernel picks the port at bind, so the address is read back to learn it.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return Listener{fd, ntohs(addr.sin_port)};
}

Status Acceptor::start(std::uint16_t port, Adopt adopt) {
  auto listener = listenOnLoopback(port);
  if (!listener) return fail(listener.error());
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(listener->fd);
    return fail(sprintf("pipe: %s", sys::describeErrno(err)));
  }
  listenFd_ = listener->fd;
  port_ = listener->port;
  adopt_ = std::move(adopt);
  thread_ = std::thread([this] { loop(); });
  return {};
}

// Must run on a thread other than the accepting one, which it joins. Resetting the descriptors to
// -1 makes a second call do nothing.
void Acceptor::stop() {
  if (wakeFds_[1] >= 0) {
    char byte = 0;
    [[maybe_unused]] auto n = ::write(wakeFds_[1], &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int& fd : wakeFds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

void Acceptor::loop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked first, so a stop wins over a connection that is waiting at the same
    // moment.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!adopt_(fd)) return;
  }
}

}  // namespace quillet::testing
