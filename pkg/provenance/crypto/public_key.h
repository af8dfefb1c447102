// Public keys and the signature checks quillet needs, all on OpenSSL.
#pragma once

#include <optional>
#include <string_view>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/ssl.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::crypto {

enum class KeyType { kEcdsa, kRsa, kEd25519, kOther };

// A shared, immutable public key. Copies share the same OpenSSL key.
class PublicKey {
 public:
  // Reads a PEM "PUBLIC KEY" (SubjectPublicKeyInfo) or "RSA PUBLIC KEY"
  // (PKCS #1) block; text before the block is skipped, as PEM readers do.
  static Result<PublicKey> fromPem(std::string_view pem);
  // Reads a DER SubjectPublicKeyInfo, or a DER PKCS #1 RSA public key.
  static Result<PublicKey> fromDer(ByteView der);
  // Takes ownership of a key OpenSSL already made (e.g. a certificate's);
  // `spki`, when given, is the DER SubjectPublicKeyInfo it was read from.
  static Result<PublicKey> adopt(ssl::PKey key, std::optional<Bytes> spki = std::nullopt);

  KeyType type() const;
  // The key's DER SubjectPublicKeyInfo: the bytes it was read from when it
  // was read from one, else OpenSSL's encoding of the key.
  Bytes spkiDer() const;
  // True when `other` holds the same public key (same algorithm and public
  // components, compared by OpenSSL), whatever notation each was read from:
  // an EC point written compressed or uncompressed, PKCS #1 or SPKI. Cheaper
  // than comparing spkiDer(), which encodes a key not read from an SPKI.
  bool sameKey(const PublicKey& other) const;
  EVP_PKEY* get() const { return key_.get(); }

 private:
  explicit PublicKey(std::shared_ptr<EVP_PKEY> key, std::shared_ptr<const Bytes> spki = nullptr)
      : key_(std::move(key)), spki_(std::move(spki)) {}
  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<const Bytes> spki_;  // as read; null when not read from one
};

// Each check returns an error naming why the signature was not accepted;
// a key of the wrong type fails too.

// ASN.1 DER ECDSA signature over SHA-256(message).
Status verifyEcdsaSha256(const PublicKey& key, ByteView message, ByteView signature);
// ASN.1 DER ECDSA signature over a 32-byte SHA-256 digest computed elsewhere.
Status verifyEcdsaDigest(const PublicKey& key, ByteView digest, ByteView signature);
// RSA PKCS #1 v1.5 with SHA-256.
Status verifyRsaPkcs1Sha256(const PublicKey& key, ByteView message, ByteView signature);
// RSA-PSS with SHA-256, MGF1-SHA-256, salt length = digest length.
Status verifyRsaPssSha256(const PublicKey& key, ByteView message, ByteView signature);
// Ed25519 over the message itself.
Status verifyEd25519(const PublicKey& key, ByteView message, ByteView signature);

// A signature verifier bound to one key, choosing the scheme by key type:
// ECDSA (DER over SHA-256), RSA (PKCS #1 v1.5, SHA-256) or Ed25519.
class SignatureVerifier {
 public:
  // Fails for any other key type.
  static Result<SignatureVerifier> forKey(PublicKey key);
  Status verify(ByteView message, ByteView signature) const;
  const PublicKey& publicKey() const { return key_; }

 private:
  explicit SignatureVerifier(PublicKey key) : key_(std::move(key)) {}
  PublicKey key_;
};

}  // namespace quillet::crypto
