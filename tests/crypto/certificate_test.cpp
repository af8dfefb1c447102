#include "pkg/provenance/crypto/certificate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/test_pki.h"

namespace quillet::crypto {
namespace {

using quillet::testing::readVector;

TEST(Certificate, ReadsExtensionsInOrderWithRawValues) {
  auto ca = testpki::TestCa::make();
  testpki::LeafSpec spec;
  spec.extensions = {{"1.3.6.1.4.1.57264.1.12", "twelve"},
                     {"1.3.6.1.4.1.57264.1.1", "https://issuer.example"},
                     {"1.2.3.4", std::string("raw\0bytes", 9)}};
  auto leaf = ca.issue(spec);
  std::vector<std::pair<std::string, std::string>> custom;
  for (const auto& e : leaf.cert.extensions()) {
    if (e.oid.starts_with("1.3.6.1.4.1.57264") || e.oid == "1.2.3.4") {
      custom.emplace_back(e.oid, toText(e.value));
    }
  }
  EXPECT_EQ(custom, spec.extensions);
}

TEST(Certificate, UriNamesValidityAndKey) {
  auto ca = testpki::TestCa::make();
  testpki::LeafSpec spec;
  spec.emails = {"someone@example.com"};
  spec.uris = {"https://a.example/one", "https://b.example/two"};
  spec.notBefore = 1700000123;
  spec.notAfter = 1700000723;
  spec.subjectKey = testpki::makeEd25519Key();
  auto leaf = ca.issue(spec);
  EXPECT_EQ(leaf.cert.uriNames(), spec.uris);
  EXPECT_EQ(leaf.cert.notBefore(), 1700000123);
  EXPECT_EQ(leaf.cert.notAfter(), 1700000723);
  auto key = leaf.cert.publicKey();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->type(), KeyType::kEd25519);
  EXPECT_EQ(key->spkiDer(), testpki::publicKeyDer(spec.subjectKey));

  spec.uris.clear();
  EXPECT_TRUE(ca.issue(spec).cert.uriNames().empty());
}

TEST(Certificate, RealLeafFacts) {
  auto certs = Certificate::allFromPem(readVector("fulcio-chain/27246492-hashedrekord.leaf.pem"));
  ASSERT_TRUE(certs.has_value()) << certs.error().message();
  ASSERT_EQ(certs->size(), 1u);
  const Certificate& c = certs->front();
  EXPECT_EQ(c.notBefore(), 1689177395);
  EXPECT_EQ(c.notAfter(), 1689177995);
  EXPECT_EQ(c.uriNames(),
            std::vector<std::string>{"https://github.com/sigstore-conformance/extremely-dangerous-public-oidc-beacon/"
                                     ".github/workflows/extremely-dangerous-oidc-beacon.yml@refs/heads/main"});
  bool sawIssuer = false;
  for (const auto& e : c.extensions()) {
    if (e.oid == "1.3.6.1.4.1.57264.1.1") {
      EXPECT_EQ(toText(e.value), "https://token.actions.githubusercontent.com");
      sawIssuer = true;
    }
  }
  EXPECT_TRUE(sawIssuer);
}

}  // namespace
}  // namespace quillet::crypto
