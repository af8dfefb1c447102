/*
 * Feeds an open descriptor through SHA-256 by way of one fixed stack buffer until read reports the
 * end of the file, then returns the digest as hex.
 */
#include "cmd/quillet/artifact_hash.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/sys/output.h"

namespace quillet {

Result<std::string> hashArtifact(int fd, std::string_view path) {
  crypto::Sha256 hash;
  std::array<std::uint8_t, kArtifactChunk> buf;
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // The interrupted read delivered nothing, so repeating it skips no bytes.
      if (errno == EINTR) continue;
      return fail(sys::fileError("read", path, errno));
    }
    if (n == 0) break;
    hash.update(ByteView(buf.data(), static_cast<size_t>(n)));
  }
  const crypto::Sha256Digest digest = hash.finish();
  return hex::encode(digest);
}

}  // namespace quillet
