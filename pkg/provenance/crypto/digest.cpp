#include "pkg/provenance/crypto/digest.h"

#include <cstdlib>

namespace quillet::crypto {
namespace {
// A digest context that cannot be set up means the library itself is
// broken; there is no meaningful way to go on.
void require(int ok) {
  if (ok != 1) std::abort();
}
}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  require(ctx_ != nullptr);
  require(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
}

void Sha256::update(ByteView data) { require(EVP_DigestUpdate(ctx_.get(), data.data(), data.size())); }

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  require(EVP_DigestFinal_ex(ctx_.get(), out.data(), &len));
  require(len == out.size());
  return out;
}

Sha256Digest sha256(ByteView data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

}  // namespace quillet::crypto
