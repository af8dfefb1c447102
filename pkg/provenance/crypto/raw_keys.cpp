/*
 * Builds keys from bare bytes, reads them back, and hashes by algorithm name. Both builders check
 * the length, let OpenSSL make the key and pass it to PublicKey::adopt without an SPKI, so spkiDer
 * encodes it on demand.
 */
#include "pkg/provenance/crypto/raw_keys.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstddef>
#include <string>

namespace quillet::crypto {

Result<PublicKey> ecP256FromPoint(ByteView point) {
  // OpenSSL alone would also take the compressed form and the one-byte point
  // at infinity (0x00); only a full uncompressed point is a key.
  constexpr std::size_t kUncompressedSize = 65;
  // The length is tested first, so point[0] is never read from an empty view.
  if (point.size() != kUncompressedSize || point[0] != 0x04) {
    return fail("a P-256 public point is 65 bytes: 0x04, X, Y");
  }
  // OSSL_PARAM takes non-const pointers and does not copy, so group and pub are local copies that
  // must live until EVP_PKEY_fromdata returns. The length 0 below makes OpenSSL measure the string
  // itself.
  std::string group = "prime256v1";
  Bytes pub(point.begin(), point.end());
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group.data(), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()),
      OSSL_PARAM_construct_end(),
  };
  ssl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) != 1) {
    return fail(ssl::lastError("invalid P-256 public point"));
  }
  return PublicKey::adopt(ssl::PKey(key));
}

Result<PublicKey> ed25519FromRaw(ByteView raw) {
  if (raw.size() != 32) return fail("an Ed25519 public key is 32 bytes");
  ssl::PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  if (!key) return fail(ssl::lastError("invalid Ed25519 public key"));
  return PublicKey::adopt(std::move(key));
}

Result<Bytes> ed25519Raw(const PublicKey& key) {
  if (key.type() != KeyType::kEd25519) return fail("not an Ed25519 key");
  Bytes raw(32);
  size_t len = raw.size();
  // len goes in as the buffer's size and comes back as the bytes written; both must be 32.
  if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &len) != 1 || len != raw.size()) {
    return fail(ssl::lastError("cannot read the Ed25519 public key"));
  }
  return raw;
}

bool isP256(const PublicKey& key) {
  if (key.type() != KeyType::kEcdsa) return false;
  char name[64] = {};
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len) != 1) {
    // A failed lookup just means no, so its error must not linger for a later lastError.
    ssl::lastError("");
    return false;
  }
  // len leaves out the terminating NUL: 10 for "prime256v1".
  return std::string_view(name, len) == "prime256v1";
}

Result<Bytes> digestByName(std::string_view algorithm, ByteView data) {
  const EVP_MD* md = nullptr;
  if (algorithm == "sha256")
    md = EVP_sha256();
  else if (algorithm == "sha384")
    md = EVP_sha384();
  else if (algorithm == "sha512")
    md = EVP_sha512();
  else
    return fail(errorf("unsupported hash algorithm %s", algorithm));
  // Sized for the largest digest, 64 bytes, then cut to what was written: 32 for sha256.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1) {
    return fail(ssl::lastError("cannot compute digest"));
  }
  out.resize(len);
  return out;
}

}  // namespace quillet::crypto
