/*
 * Checks RFC 3161 timestamps in two steps: SignedTimestamp::fromDer reads a response or bare
 * token, and verify then checks it against a signature, one trust anchor and a list of offered
 * certificates. Stored bundles supply real tokens with their trusted roots; the TestAuthority
 * fixture makes its own, so the time and the certificate's presence can be chosen. Bytes that hold
 * no readable token fail at the first step, while a wrong signature, time or authority passes it
 * and fails at the second.
 */
#include "pkg/provenance/crypto/timestamp.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/provenance/codec/base64.h"
#include "tests/support/files.h"
#include "tests/support/test_tsa.h"

namespace quillet::crypto {
namespace {

// Throws on bad base64, which GoogleTest reports as a failure of the running test.
Bytes decoded(const nlohmann::json& text) {
  auto bytes = base64::decode(text.get<std::string>());
  if (!bytes) throw std::runtime_error("bad base64 in a vector");
  return *bytes;
}

// A real bundle's first timestamp, the signature it covers, and the TSA chain
// of the trusted root shipped beside it (anchor last, as the root lists it).
struct RealStamp {
  Bytes token;
  Bytes signature;
  std::vector<Certificate> chain;
  Certificate anchor() const { return chain.back(); }
  // Needs a chain that is not empty; a chain of the anchor alone gives an empty list.
  std::vector<Certificate> others() const { return {chain.begin(), chain.end() - 1}; }
};

// Takes the first timestamp, the first envelope signature and the first authority. The signature
// is the message the token's imprint is made over, so both must come from the same bundle.
RealStamp realStamp(const std::string& folder) {
  const auto bundle = nlohmann::json::parse(testing::readVector("bundles/" + folder + "/bundle.sigstore.json"));
  const auto root = nlohmann::json::parse(testing::readVector("bundles/" + folder + "/trusted_root.json"));
  RealStamp out{
      decoded(bundle["verificationMaterial"]["timestampVerificationData"]["rfc3161Timestamps"][0]["signedTimestamp"]),
      decoded(bundle["dsseEnvelope"]["signatures"][0]["sig"]),
      {}};
  for (const auto& c : root["timestampAuthorities"][0]["certChain"]["certificates"]) {
    out.chain.push_back(*Certificate::fromDer(decoded(c["rawBytes"])));
  }
  return out;
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Turns success into "ok", so a failed comparison prints the reason in place of a bare false.
std::string message(const Status& st) { return st ? "ok" : st.error().message(); }

// Both real timestamps verify with their own trusted root: the second-
// generation one has no certificate inside and needs the root's leaf; the
// other's authority was valid only in 2023, so its path holds at genTime.
TEST(SignedTimestamp, RealTimestampsVerifyAtTheirGenTime) {
  const struct {
    const char* folder;
    std::int64_t genTime;
  } cases[] = {
      {"rekor2-dsse-happy-path", 1778700213},         // 2026-05-13T19:23:33Z
      {"intoto-with-custom-trust-root", 1675209600},  // 2023-02-01T00:00:00Z
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const RealStamp real = realStamp(c.folder);
    auto stamp = SignedTimestamp::fromDer(real.token);
    ASSERT_TRUE(stamp.has_value()) << stamp.error().message();
    EXPECT_EQ(stamp->genTime(), c.genTime);
    // A span needs an object to point at, and anchor() returns a copy by value, so the copy is
    // kept in a variable.
    const Certificate anchor = real.anchor();
    EXPECT_EQ(message(stamp->verify(real.signature, std::span(&anchor, 1), real.others())), "ok");
  }
}

TEST(SignedTimestamp, RealTimestampFailures) {
  const RealStamp v2 = realStamp("rekor2-dsse-happy-path");
  const RealStamp custom = realStamp("intoto-with-custom-trust-root");
  const Certificate v2Anchor = v2.anchor(), customAnchor = custom.anchor();
  const Bytes otherSignature = custom.signature;
  struct Case {
    const char* name;
    const RealStamp* stamp;
    ByteView message;
    const Certificate* anchor;
    std::vector<Certificate> intermediates;
    std::string error;  // its start
  };
  // Each row breaks one thing: the imprint, the anchor or the supply of the signer's certificate.
  // The error for the wrong anchor names the token's own genTime, since the path is judged at that
  // time and not at the present.
  const Case cases[] = {
      {"another signature", &v2, otherSignature, &v2Anchor, v2.others(),
       "timestamp imprint does not match the signature"},
      {"another authority's anchor", &custom, custom.signature, &v2Anchor, custom.others(),
       "timestamp authority not trusted at 2023-02-01T00:00:00Z: "},
      {"signer certificate not offered", &v2, v2.signature, &v2Anchor, {}, "timestamp does not verify: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stamp = SignedTimestamp::fromDer(c.stamp->token);
    ASSERT_TRUE(stamp.has_value()) << stamp.error().message();
    EXPECT_TRUE(message(stamp->verify(c.message, std::span(c.anchor, 1), c.intermediates)).starts_with(c.error))
        << message(stamp->verify(c.message, std::span(c.anchor, 1), c.intermediates));
  }
}

TEST(SignedTimestamp, UnreadableInput) {
  Bytes trailing = realStamp("rekor2-dsse-happy-path").token;
  trailing.push_back(0);
  const std::string unreadable = "timestamp does not verify: cannot read a time-stamp response or token";
  // The last two rows wrap a status in an outer sequence, which makes them readable responses;
  // they differ in the final byte, 2 for the rejection and 3 for the wait, and get another error
  // than the unreadable rows.
  const struct {
    const char* name;
    Bytes der;
    std::string want;
  } cases[] = {
      {"nothing", Bytes{}, unreadable},
      {"a bare integer", Bytes{0x30, 0x03, 0x02, 0x01, 0x00}, unreadable},
      {"a token with a byte after it", trailing, unreadable},
      // TimeStampResp { status { rejection } }: well formed, no token.
      {"a rejection", Bytes{0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x02},
       "timestamp does not verify: the response holds no token"},
      {"a response still waiting", Bytes{0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x03},
       "timestamp does not verify: the response holds no token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stamp = SignedTimestamp::fromDer(c.der);
    ASSERT_FALSE(stamp.has_value());
    EXPECT_EQ(stamp.error().message(), c.want);
  }
}

// Two authorities made once for the suite and shared by its tests, so a test must leave them as
// they are. The signer of tsa_ is valid from kAt - 100 to kAt + 100, while other_ has a name of
// its own and the default validity.
class TestAuthority : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tsa_ = new testtsa::TestTsa(testtsa::TestTsa::make({.leafNotBefore = kAt - 100, .leafNotAfter = kAt + 100}));
    other_ = new testtsa::TestTsa(testtsa::TestTsa::make({.name = "quillet-other-tsa"}));
  }
  static void TearDownTestSuite() {
    delete tsa_;
    delete other_;
  }
  static constexpr std::int64_t kAt = testpki::kLeafNotBefore + 60;
  static testtsa::TestTsa* tsa_;
  static testtsa::TestTsa* other_;
};
testtsa::TestTsa* TestAuthority::tsa_ = nullptr;
testtsa::TestTsa* TestAuthority::other_ = nullptr;

// A response and a bare token, with the signer's certificate inside or only
// offered, from the signer's NotBefore to the second before its NotAfter
// (OpenSSL's path validation counts NotAfter itself as expired).
TEST_F(TestAuthority, ResponsesAndTokensVerify) {
  const Bytes signature = bytesOf("the envelope's signature");
  const Certificate leaf = tsa_->leaf();
  struct Case {
    const char* name;
    std::int64_t at;
    testtsa::StampSpec spec;
    std::vector<Certificate> intermediates;
  };
  const Case cases[] = {
      {"response", kAt, {}, {}},
      {"bare token", kAt, {.tokenOnly = true}, {}},
      {"certificate only offered", kAt, {.embedCertificate = false}, {leaf}},
      {"signer's first second", kAt - 100, {}, {}},
      {"signer's last second", kAt + 99, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stamp = SignedTimestamp::fromDer(tsa_->stamp(signature, c.at, c.spec));
    ASSERT_TRUE(stamp.has_value()) << stamp.error().message();
    EXPECT_EQ(stamp->genTime(), c.at);
    EXPECT_EQ(message(stamp->verify(signature, std::span(&tsa_->root(), 1), c.intermediates)), "ok");
  }
}

TEST_F(TestAuthority, Refusals) {
  const Bytes signature = bytesOf("the envelope's signature");
  struct Case {
    const char* name;
    Bytes token;
    ByteView message;
    const Certificate* anchor;
    std::string error;  // its start
  };
  // kAt is 22:14:20 on the day named in the errors, so kAt + 101 gives 22:16:01 and kAt - 101
  // gives 22:12:39, each one second beyond the signer's NotAfter or NotBefore. In the row for
  // other_, the certificate inside the token helps to find the signer but does not make it
  // trusted.
  const Case cases[] = {
      {"imprint of another message", tsa_->stamp(signature, kAt), asBytes("another signature"), &tsa_->root(),
       "timestamp imprint does not match the signature"},
      {"after the signer's validity", tsa_->stamp(signature, kAt + 101), signature, &tsa_->root(),
       "timestamp authority not trusted at 2023-11-14T22:16:01Z: "},
      {"before the signer's validity", tsa_->stamp(signature, kAt - 101, {.tokenOnly = true}), signature, &tsa_->root(),
       "timestamp authority not trusted at 2023-11-14T22:12:39Z: "},
      {"untrusted authority with its certificate inside", other_->stamp(signature, kAt), signature, &tsa_->root(),
       "timestamp authority not trusted at 2023-11-14T22:14:20Z: "},
      {"signer's certificate nowhere", tsa_->stamp(signature, kAt, {.embedCertificate = false}), signature,
       &tsa_->root(), "timestamp does not verify: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stamp = SignedTimestamp::fromDer(c.token);
    // Reading must succeed even for the rows to be refused, since fromDer judges neither time nor
    // trust.
    ASSERT_TRUE(stamp.has_value()) << stamp.error().message();
    const std::string got = message(stamp->verify(c.message, std::span(c.anchor, 1), {}));
    EXPECT_TRUE(got.starts_with(c.error)) << got;
  }
}

}  // namespace
}  // namespace quillet::crypto
