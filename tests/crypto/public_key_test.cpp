#include "pkg/provenance/crypto/public_key.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/test_pki.h"

namespace quillet::crypto {
namespace {

Bytes bytesOf(std::string_view text) {
  const ByteView view = asBytes(text);
  return Bytes(view.begin(), view.end());
}

Bytes withExtraByte(Bytes der) {
  der.push_back(0);
  return der;
}

Bytes truncated(Bytes der) {
  der.resize(der.size() - 1);
  return der;
}

// Each DER structure a key is read from: an SPKI of each kind keeps its bytes
// as read; a PKCS #1 RSA key is taken too, and encoded as an SPKI when asked.
// Anything else, or more or fewer bytes than the structure, is refused with
// OpenSSL's reason when it gives one.
TEST(PublicKeyFromDer, ReadsEachStructureAndRefusesTheRest) {
  const Bytes p256 = testpki::publicKeyDer(testpki::makeEcKey());
  const Bytes p384 = testpki::publicKeyDer(testpki::makeEcKey(NID_secp384r1));
  const Bytes ed25519 = testpki::publicKeyDer(testpki::makeEd25519Key());
  const Bytes rsa = testpki::publicKeyDer(testpki::makeRsaKey());
  const Bytes pkcs1 = bytesOf(testing::readVector("sct/staging-ctfe-test.pkcs1-rsa.der"));
  struct Case {
    const char* name;
    Bytes der;
    std::string refusal;  // empty: accepted
    KeyType type = KeyType::kOther;
    bool keepsBytes = false;
  } cases[] = {
      {"P-256 SPKI", p256, "", KeyType::kEcdsa, true},
      {"P-384 SPKI", p384, "", KeyType::kEcdsa, true},
      {"Ed25519 SPKI", ed25519, "", KeyType::kEd25519, true},
      {"RSA SPKI", rsa, "", KeyType::kRsa, true},
      {"PKCS #1 RSA", pkcs1, "", KeyType::kRsa, false},
      {"SPKI and a byte more", withExtraByte(p256), "invalid public key"},
      {"SPKI a byte short", truncated(p256), "error:1E08010C:DECODER routines::unsupported"},
      {"PKCS #1 and a byte more", withExtraByte(pkcs1), "invalid public key"},
      {"empty", {}, "error:1E0C0102:DECODER routines::passed a null parameter"},
      {"no structure", bytesOf("public key"), "error:1E08010C:DECODER routines::unsupported"},
  };

  for (const auto& c : cases) {
    auto key = PublicKey::fromDer(c.der);
    ASSERT_EQ(key.has_value(), c.refusal.empty()) << c.name;
    if (!key) {
      EXPECT_EQ(key.error().message(), c.refusal) << c.name;
      continue;
    }
    EXPECT_EQ(key->type(), c.type) << c.name;
    if (c.keepsBytes) {
      EXPECT_EQ(key->spkiDer(), c.der) << c.name;
    } else {
      // The encoding OpenSSL gives reads back as the same key.
      auto again = PublicKey::fromDer(key->spkiDer());
      ASSERT_TRUE(again.has_value()) << c.name;
      EXPECT_TRUE(again->sameKey(*key)) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillet::crypto
