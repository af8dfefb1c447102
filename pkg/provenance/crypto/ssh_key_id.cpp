/*
 * Encodes a public key in SSH wire form and hashes that into a key ID. sshWireEncoding picks a
 * builder by key type; each builder reads the components from OpenSSL and appends them as
 * length-prefixed strings, the algorithm name first. The ID is a hash of these bytes, so field
 * order, padding and leading zeros must follow SSH's rules exactly or the same key gets a
 * different ID.
 */
#include "pkg/provenance/crypto/ssh_key_id.h"

#include <openssl/core_names.h>

#include <string_view>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/crypto/digest.h"

namespace quillet::crypto {
namespace {

// A 4-byte big-endian length, then the bytes: "ssh-rsa" becomes 00 00 00 07 and its 7 letters.
void putString(Bytes& out, ByteView data) {
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), data.begin(), data.end());
}

std::optional<Bytes> bigEndian(const BIGNUM* bn, size_t width) {
  Bytes out(width);
  // Pads with zeros on the left up to width, and returns -1 when the number needs more bytes than
  // that.
  if (BN_bn2binpad(bn, out.data(), static_cast<int>(width)) < 0) return std::nullopt;
  return out;
}

// Gives the number in as few bytes as it needs, so a coordinate with leading zero bytes comes out
// shorter than its field. OpenSSL allocates the BIGNUM because raw starts null.
std::optional<Bytes> bnParam(EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return std::nullopt;
  ssl::Owned<BIGNUM, BN_free> bn(raw);
  return bigEndian(bn.get(), static_cast<size_t>(BN_num_bytes(bn.get())));
}

// SSH "mpint": big-endian two's complement, minimal, a leading zero byte
// when the top bit is set; zero is the empty string.
void putMpint(Bytes& out, Bytes magnitude) {
  size_t skip = 0;
  while (skip < magnitude.size() && magnitude[skip] == 0) ++skip;
  magnitude.erase(magnitude.begin(), magnitude.begin() + static_cast<std::ptrdiff_t>(skip));
  // Without the extra zero, a set top bit would read as a negative number: 80 becomes 00 80, while
  // 01 00 01 (65537) stays as it is. A 2048-bit modulus therefore takes 257 bytes.
  if (!magnitude.empty() && (magnitude[0] & 0x80) != 0) magnitude.insert(magnitude.begin(), 0);
  putString(out, magnitude);
}

std::optional<Bytes> ecdsaWire(EVP_PKEY* key) {
  char group[64] = {};
  size_t groupLen = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &groupLen) != 1) {
    return std::nullopt;
  }
  const std::string_view name(group, groupLen);
  std::string_view curve;
  size_t width = 0;
  // A group may go by its OpenSSL name or its NIST name; both lead to the one SSH name.
  if (name == "prime256v1" || name == "P-256") {
    curve = "nistp256";
    width = 32;
  } else if (name == "secp384r1" || name == "P-384") {
    curve = "nistp384";
    width = 48;
  } else if (name == "secp521r1" || name == "P-521") {
    curve = "nistp521";
    // 521 bits need 66 bytes, since 65 bytes hold 520.
    width = 66;
  } else {
    return std::nullopt;
  }
  auto x = bnParam(key, OSSL_PKEY_PARAM_EC_PUB_X);
  auto y = bnParam(key, OSSL_PKEY_PARAM_EC_PUB_Y);
  // The size tests also keep width - x->size() below from wrapping round.
  if (!x || !y || x->size() > width || y->size() > width) return std::nullopt;
  // Uncompressed point: 0x04 || X || Y, each padded to the field width.
  Bytes point(1 + 2 * width, 0);
  point[0] = 0x04;
  // Right-aligns X in its field: a 31-byte X on P-256 starts at index 2 and leaves index 1 zero. Y
  // is aligned to the end of the point in the same way.
  std::copy(x->begin(), x->end(), point.begin() + 1 + static_cast<std::ptrdiff_t>(width - x->size()));
  std::copy(y->begin(), y->end(), point.end() - static_cast<std::ptrdiff_t>(y->size()));
  Bytes out;
  putString(out, asBytes(std::string("ecdsa-sha2-") + std::string(curve)));
  putString(out, asBytes(curve));
  putString(out, point);
  return out;
}

std::optional<Bytes> rsaWire(EVP_PKEY* key) {
  auto e = bnParam(key, OSSL_PKEY_PARAM_RSA_E);
  auto n = bnParam(key, OSSL_PKEY_PARAM_RSA_N);
  if (!e || !n) return std::nullopt;
  Bytes out;
  putString(out, asBytes("ssh-rsa"));
  // SSH puts the exponent before the modulus; swapping them would change every RSA key ID.
  putMpint(out, std::move(*e));
  putMpint(out, std::move(*n));
  return out;
}

std::optional<Bytes> ed25519Wire(EVP_PKEY* key) {
  Bytes raw(32);
  size_t len = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, raw.data(), &len) != 1 || len != 32) return std::nullopt;
  Bytes out;
  putString(out, asBytes("ssh-ed25519"));
  putString(out, raw);
  return out;
}

}  // namespace

std::optional<Bytes> sshWireEncoding(const PublicKey& key) {
  std::optional<Bytes> out;
  switch (key.type()) {
    case KeyType::kEcdsa:
      out = ecdsaWire(key.get());
      break;
    case KeyType::kRsa:
      out = rsaWire(key.get());
      break;
    case KeyType::kEd25519:
      out = ed25519Wire(key.get());
      break;
    case KeyType::kOther:
      break;
  }
  // Callers learn of a failure from the empty result alone, so OpenSSL's reason is dropped before
  // it can surface in an unrelated error.
  ssl::lastError("");
  return out;
}

std::string sshKeyId(const PublicKey& key) {
  const auto wire = sshWireEncoding(key);
  if (!wire) return {};
  const auto digest = sha256(*wire);
  // 32 bytes make 43 base64 characters without padding, so an ID is 50 characters long.
  return "SHA256:" + base64::encode(digest, /*pad=*/false);
}

}  // namespace quillet::crypto
