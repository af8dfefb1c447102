// SHA-256 through OpenSSL's EVP interface.
#pragma once

#include <array>
#include <cstdint>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/ssl.h"

namespace quillet::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256. Feed any number of pieces, then call `finish` once.
class Sha256 {
 public:
  Sha256();
  void update(ByteView data);
  Sha256Digest finish();

 private:
  ssl::MdCtx ctx_;
};

// SHA-256 of one buffer.
Sha256Digest sha256(ByteView data);

}  // namespace quillet::crypto
