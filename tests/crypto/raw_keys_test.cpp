#include "pkg/provenance/crypto/raw_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/provenance/codec/hex.h"
#include "tests/support/tuf_repo.h"

namespace quillet::crypto {
namespace {

using testing::TufKey;
using testing::TufKeyKind;

Bytes unhex(std::string_view text) { return *hex::decode(text); }

// A key written in metadata by the test repository verifies that key's
// signatures once read back through the raw-key helpers.
TEST(RawKeys, ReadBackKeysVerifyTheirSignatures) {
  for (auto kind : {TufKeyKind::kEd25519, TufKeyKind::kEcdsaHexPoint, TufKeyKind::kEcdsaPem}) {
    const TufKey key = TufKey::generate(kind);
    const std::string pub = key.publicEntry()["keyval"]["public"];
    Result<PublicKey> read = kind == TufKeyKind::kEd25519    ? ed25519FromRaw(unhex(pub))
                             : kind == TufKeyKind::kEcdsaPem ? PublicKey::fromPem(pub)
                                                             : ecP256FromPoint(unhex(pub));
    ASSERT_TRUE(read.has_value()) << read.error().message();
    const Bytes sig = unhex(key.sign("message"));
    const Status ok = kind == TufKeyKind::kEd25519 ? verifyEd25519(*read, asBytes("message"), sig)
                                                   : verifyEcdsaSha256(*read, asBytes("message"), sig);
    EXPECT_TRUE(ok.has_value()) << pub;
    EXPECT_EQ(isP256(*read), kind != TufKeyKind::kEd25519);
  }
}

// One key read from any of its notations is the same key; another key, or
// a key of another algorithm, is not.
TEST(RawKeys, SameKeyWhateverTheNotation) {
  const auto read = [](const TufKey& key) {
    const std::string pub = key.publicEntry()["keyval"]["public"];
    Result<PublicKey> k = pub.starts_with("-----BEGIN") ? PublicKey::fromPem(pub)
                          : pub.size() == 64            ? ed25519FromRaw(unhex(pub))
                                                        : ecP256FromPoint(unhex(pub));
    EXPECT_TRUE(k.has_value()) << pub;
    return *k;
  };
  const TufKey a = TufKey::generate(TufKeyKind::kEcdsaPem);
  const PublicKey pem = read(a);
  for (auto kind : {TufKeyKind::kEcdsaPem, TufKeyKind::kEcdsaPemCompressed, TufKeyKind::kEcdsaHexPoint}) {
    const PublicKey other = read(a.listedAs(kind));
    EXPECT_TRUE(pem.sameKey(other) && other.sameKey(pem)) << a.listedAs(kind).publicEntry();
  }
  EXPECT_FALSE(pem.sameKey(read(TufKey::generate(TufKeyKind::kEcdsaPem))));
  EXPECT_FALSE(pem.sameKey(read(TufKey::generate(TufKeyKind::kEd25519))));
}

TEST(RawKeys, RejectsBadKeyMaterial) {
  const std::string point = TufKey::generate(TufKeyKind::kEcdsaHexPoint).publicEntry()["keyval"]["public"];
  std::string offCurve = point;
  offCurve.back() = offCurve.back() == '0' ? '1' : '0';
  EXPECT_TRUE(ecP256FromPoint(unhex(point)).has_value());
  EXPECT_FALSE(ecP256FromPoint(unhex(offCurve)).has_value());
  EXPECT_FALSE(ecP256FromPoint(unhex(point.substr(0, 64))).has_value());
  EXPECT_FALSE(ecP256FromPoint({}).has_value());
  EXPECT_FALSE(ed25519FromRaw(Bytes(31)).has_value());
  EXPECT_FALSE(ed25519FromRaw(Bytes(33)).has_value());
}

// Only the uncompressed form is a key: OpenSSL by itself also takes the
// point at infinity (the single byte 0x00) and the compressed form of a
// valid point, neither of which any metadata uses.
TEST(RawKeys, P256TakesOnlyUncompressedPoints) {
  const std::string point = TufKey::generate(TufKeyKind::kEcdsaHexPoint).publicEntry()["keyval"]["public"];
  ASSERT_EQ(point.size(), 130u);
  const std::string x = point.substr(2, 64);
  const bool yOdd = (std::stoi(point.substr(129), nullptr, 16) & 1) != 0;
  const std::string compressed = (yOdd ? "03" : "02") + x;
  for (const std::string& bad :
       {std::string("00"), compressed, "06" + point.substr(2), "07" + point.substr(2), point + "00"}) {
    EXPECT_FALSE(ecP256FromPoint(unhex(bad)).has_value()) << bad;
  }
  EXPECT_TRUE(ecP256FromPoint(unhex(point)).has_value());
}

TEST(RawKeys, DigestByName) {
  struct Case {
    const char* algorithm;
    const char* want;  // hex of the digest of "abc"; nullptr: unsupported
  } cases[] = {
      {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha512",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fe"
       "ebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"md5", nullptr},
      {"SHA256", nullptr},
  };
  for (const auto& c : cases) {
    auto got = digestByName(c.algorithm, asBytes("abc"));
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.algorithm;
    } else {
      ASSERT_TRUE(got.has_value()) << c.algorithm;
      EXPECT_EQ(hex::encode(*got), c.want);
    }
  }
}

}  // namespace
}  // namespace quillet::crypto
