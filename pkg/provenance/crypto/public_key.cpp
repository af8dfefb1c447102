/*
 * Turns PEM or DER bytes into a shared OpenSSL key and checks signatures with it. Reading goes
 * through decodeDer, which yields a key only when the input is used up to its last byte, and
 * spkiAsRead keeps the input beside the key when it was an SPKI. The verify functions test the
 * key's type first and then let OpenSSL decide; SignatureVerifier picks among them by that type.
 * OpenSSL's error queue is shared by everything on the thread, so failed attempts are drained from
 * it before a later call could report their reason.
 */
#include "pkg/provenance/crypto/public_key.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string_view>

#include "pkg/provenance/crypto/pem.h"

namespace quillet::crypto {
namespace {

// Moves sole ownership into a counted pointer; the last PublicKey copy to go frees the key.
std::shared_ptr<EVP_PKEY> share(ssl::PKey key) { return std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free); }

// Decodes a public key of any supported structure from `der`.
ssl::PKey decodeDer(ByteView der, const char* structure) {
  if (std::string_view(structure) == "SubjectPublicKeyInfo") {
    // An SPKI names its algorithm, so OpenSSL sets up the one decoder for it
    // rather than every decoder it has: far less work for the same key. What
    // that does not read goes the long way, which gives the reason.
    ERR_set_mark();
    const unsigned char* p = der.data();
    // d2i_PUBKEY moves p past what it read, so p short of the end means trailing bytes. A 91-byte
    // P-256 SPKI with one byte added parses here, fails the test below and is refused by the long
    // way too.
    ssl::PKey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    // Drops this attempt's errors but keeps those queued before the mark, so a reason reported
    // later comes from the decoder below.
    ERR_pop_to_mark();
    if (key && p == der.data() + der.size()) return key;
  }
  EVP_PKEY* pkey = nullptr;
  // The context keeps the address of pkey and the decode writes the key there, so pkey has to
  // outlive the decode.
  ssl::Owned<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free> dctx(
      OSSL_DECODER_CTX_new_for_pkey(&pkey, "DER", structure, nullptr, EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
  if (!dctx) return nullptr;
  const unsigned char* p = der.data();
  size_t len = der.size();
  const bool decoded = OSSL_DECODER_from_data(dctx.get(), &p, &len) == 1;
  ssl::PKey key(pkey);  // set by a decode that left bytes over too
  // OSSL_DECODER_from_data lowers len by what it used; anything left over makes the input invalid,
  // and the owner above frees the key that was made.
  if (!decoded || len != 0) return nullptr;
  return key;
}

// The bytes of `der` kept as the key's SubjectPublicKeyInfo when they are
// one: the decoder also takes a PKCS #1 key where an SPKI is asked for, and
// an SPKI opens with its algorithm (a SEQUENCE) where PKCS #1 opens with the
// modulus (an INTEGER).
std::shared_ptr<const Bytes> spkiAsRead(ByteView der) {
  const unsigned char* p = der.data();
  long len = 0;
  int tag = 0;
  int cls = 0;
  const long size = static_cast<long>(der.size());
  // ASN1_get_object moves p past the header to the contents, so the second call sees the first
  // element inside; bit 0x80 of its result marks an error. A P-256 SPKI starts 30 59 30 13: the
  // first call leaves p at offset 2 and rest at 89, and the second finds 30, a SEQUENCE. A PKCS #1
  // key has 02 there and gives null.
  if ((ASN1_get_object(&p, &len, &tag, &cls, size) & 0x80) != 0 || tag != V_ASN1_SEQUENCE) return nullptr;
  const long rest = size - static_cast<long>(p - der.data());
  if ((ASN1_get_object(&p, &len, &tag, &cls, rest) & 0x80) != 0 || tag != V_ASN1_SEQUENCE) return nullptr;
  return std::make_shared<const Bytes>(der.begin(), der.end());
}

// The shared path for checks over a whole message. A null md is for Ed25519, and padding 0 leaves
// OpenSSL's padding settings untouched, as for keys that are not RSA.
Status digestVerify(const PublicKey& key, const EVP_MD* md, ByteView message, ByteView signature, int padding) {
  ssl::MdCtx ctx(EVP_MD_CTX_new());
  // Belongs to ctx, which frees it, so it gets no owner of its own.
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key.get()) != 1) {
    return fail(ssl::lastError("cannot set up signature verification"));
  }
  if (padding == RSA_PKCS1_PSS_PADDING) {
    // The padding mode is set first because OpenSSL accepts the salt length and MGF1 settings only
    // in PSS mode. The salt must be exactly as long as the digest, 32 bytes for SHA-256; a
    // signature with another salt length fails.
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) != 1) {
      return fail(ssl::lastError("cannot set up RSA-PSS verification"));
    }
  } else if (padding == RSA_PKCS1_PADDING) {
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
      return fail(ssl::lastError("cannot set up RSA verification"));
    }
  }
  // The one-shot call is required for Ed25519, which has no update and final steps.
  const int rc = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size());
  ssl::lastError("");  // the reason for a mismatch is not worth reporting
  // A mismatch gives 0 and a malformed signature can give a negative value; both get the same
  // answer, so the test is for 1 and not for nonzero.
  if (rc != 1) return fail("invalid signature");
  return {};
}

Status requireType(const PublicKey& key, KeyType want, const char* name) {
  if (key.type() != want) return fail(errorf("key is not an %s key", name));
  return {};
}

}  // namespace

Result<PublicKey> PublicKey::fromPem(std::string_view pem) {
  auto block = readPemBlock(pem);
  // The block reader's detailed reason is replaced by one fixed text; a failure to hand the text
  // over at all passes through unchanged.
  if (!block) return fail(is(block.error(), errNoPemBlock) ? Error("no PEM block found") : block.error());
  const std::string& type = block->type;
  const Bytes& der = block->der;
  if (type == "PUBLIC KEY") {
    ssl::PKey key = decodeDer(der, "SubjectPublicKeyInfo");
    if (!key) return fail(ssl::lastError("invalid public key"));
    return PublicKey(share(std::move(key)), spkiAsRead(der));
  }
  if (type == "RSA PUBLIC KEY") {
    ssl::PKey key = decodeDer(der, "type-specific");
    // The "type-specific" structure is not tied to RSA, so the decoded key's algorithm is checked
    // against the label.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
      return fail(ssl::lastError("invalid RSA public key"));
    }
    // No SPKI was read, so spkiDer will encode the key when asked.
    return PublicKey(share(std::move(key)));
  }
  return fail(errorf("unexpected PEM block type %s", type));
}

Result<PublicKey> PublicKey::fromDer(ByteView der) {
  ssl::PKey key = decodeDer(der, "SubjectPublicKeyInfo");
  if (key) return PublicKey(share(std::move(key)), spkiAsRead(der));
  // Clears the SPKI attempt's errors, so that a final failure reports the reason from the PKCS #1
  // attempt.
  ssl::lastError("");
  key = decodeDer(der, "type-specific");
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) key.reset();
  if (!key) return fail(ssl::lastError("invalid public key"));
  return PublicKey(share(std::move(key)));
}

// Refusing null here keeps key_ usable in the other methods. The given spki is stored without
// being compared with the key, so the caller must pass the bytes that belong to it.
Result<PublicKey> PublicKey::adopt(ssl::PKey key, std::optional<Bytes> spki) {
  if (!key) return fail("no public key");
  return PublicKey(share(std::move(key)), spki ? std::make_shared<const Bytes>(std::move(*spki)) : nullptr);
}

KeyType PublicKey::type() const {
  // Goes by the key's own algorithm ID: a key restricted to RSA-PSS has a different ID from plain
  // RSA, so it is kOther and the RSA checks refuse it.
  switch (EVP_PKEY_get_base_id(key_.get())) {
    case EVP_PKEY_EC:
      return KeyType::kEcdsa;
    case EVP_PKEY_RSA:
      return KeyType::kRsa;
    case EVP_PKEY_ED25519:
      return KeyType::kEd25519;
    default:
      return KeyType::kOther;
  }
}

Bytes PublicKey::spkiDer() const {
  if (spki_) return *spki_;
  unsigned char* raw = nullptr;
  // With raw null, OpenSSL allocates the buffer and der takes it over. An encoding failure comes
  // back as empty bytes, not as an error.
  const int len = i2d_PUBKEY(key_.get(), &raw);
  const ssl::Memory<unsigned char> der(raw);
  if (len <= 0) return {};
  return Bytes(der.get(), der.get() + len);
}

bool PublicKey::sameKey(const PublicKey& other) const {
  // Copies of one PublicKey hold the same handle and need no comparison.
  if (key_ == other.key_) return true;
  // 1 is a match; 0, -1 (other type) and -2 (cannot compare) are not.
  if (EVP_PKEY_eq(key_.get(), other.key_.get()) == 1) return true;
  ssl::lastError("");  // a comparison that cannot be made is no match
  return false;
}

Status verifyEcdsaSha256(const PublicKey& key, ByteView message, ByteView signature) {
  if (auto st = requireType(key, KeyType::kEcdsa, "ECDSA"); !st) return st;
  return digestVerify(key, EVP_sha256(), message, signature, 0);
}

Status verifyEcdsaDigest(const PublicKey& key, ByteView digest, ByteView signature) {
  if (auto st = requireType(key, KeyType::kEcdsa, "ECDSA"); !st) return st;
  if (digest.size() != 32) return fail("digest is not 32 bytes");
  ssl::PKeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // EVP_PKEY_verify does not hash; naming SHA-256 tells OpenSSL which digest the 32 bytes are.
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
    return fail(ssl::lastError("cannot set up signature verification"));
  }
  const int rc = EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size());
  ssl::lastError("");
  if (rc != 1) return fail("invalid signature");
  return {};
}

Status verifyRsaPkcs1Sha256(const PublicKey& key, ByteView message, ByteView signature) {
  if (auto st = requireType(key, KeyType::kRsa, "RSA"); !st) return st;
  return digestVerify(key, EVP_sha256(), message, signature, RSA_PKCS1_PADDING);
}

Status verifyRsaPssSha256(const PublicKey& key, ByteView message, ByteView signature) {
  if (auto st = requireType(key, KeyType::kRsa, "RSA"); !st) return st;
  return digestVerify(key, EVP_sha256(), message, signature, RSA_PKCS1_PSS_PADDING);
}

Status verifyEd25519(const PublicKey& key, ByteView message, ByteView signature) {
  if (auto st = requireType(key, KeyType::kEd25519, "Ed25519"); !st) return st;
  // Ed25519 does its own hashing, and OpenSSL refuses a digest for it, hence the null.
  return digestVerify(key, nullptr, message, signature, 0);
}

// Turning kOther away here means a verifier built this way never reaches the final failure in
// verify. A new KeyType has to be added to both switches.
Result<SignatureVerifier> SignatureVerifier::forKey(PublicKey key) {
  switch (key.type()) {
    case KeyType::kEcdsa:
    case KeyType::kRsa:
    case KeyType::kEd25519:
      return SignatureVerifier(std::move(key));
    case KeyType::kOther:
      break;
  }
  return fail("unsupported public key type");
}

Status SignatureVerifier::verify(ByteView message, ByteView signature) const {
  switch (key_.type()) {
    case KeyType::kEcdsa:
      return verifyEcdsaSha256(key_, message, signature);
    case KeyType::kRsa:
      // An RSA key always means PKCS #1 v1.5 here; a PSS signature has to go to verifyRsaPssSha256
      // directly.
      return verifyRsaPkcs1Sha256(key_, message, signature);
    case KeyType::kEd25519:
      return verifyEd25519(key_, message, signature);
    case KeyType::kOther:
      break;
  }
  return fail("unsupported public key type");
}

}  // namespace quillet::crypto
