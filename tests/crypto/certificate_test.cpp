/*
 * Checks what Certificate reads out of X.509 certificates: extensions, URI names, validity times,
 * the public key, and PEM text holding several blocks. Three tests issue their certificates from a
 * throwaway test CA, so that what was asked for is also what is expected. The last reads a stored
 * leaf and compares it with fixed values. In the PEM test each text goes through both
 * allDerFromPem and allFromPem, which must accept and refuse alike except where a block's bytes
 * are no certificate.
 */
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
  // The higher-numbered .12 stands before .1, so a reader that sorted by OID would fail. The third
  // value holds a zero byte, and its length of 9 is given outright because a string built from the
  // literal alone would stop after "raw".
  spec.extensions = {{"1.3.6.1.4.1.57264.1.12", "twelve"},
                     {"1.3.6.1.4.1.57264.1.1", "https://issuer.example"},
                     {"1.2.3.4", std::string("raw\0bytes", 9)}};
  auto leaf = ca.issue(spec);
  std::vector<std::pair<std::string, std::string>> custom;
  for (const auto& e : leaf.cert.extensions()) {
    // An issued leaf may carry extensions the spec did not ask for, so just the spec's own OIDs
    // are kept for the comparison.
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

// PEM text read as certificates or only as the bytes of its blocks: the
// same blocks in the same order, and the same refusals of text that is no
// block or of blocks beyond the limit. A block that is no certificate is
// refused only when read as one.
TEST(Certificate, PemBlocksReadAsCertificatesOrAsBytes) {
  auto ca = testpki::TestCa::make();
  const auto leaf = ca.issue(testpki::LeafSpec{});
  const std::string one = leaf.pem();
  const std::string two = testpki::certsPem({leaf.cert, ca.intermediate()});
  const std::string notACert = "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::string text;
    size_t maxCount;
    std::vector<Bytes> blocks;  // empty: read as bytes, it fails with `bytesError`
    std::string bytesError;
    std::string certError;  // a part of the reason; empty: read as certificates, gives `blocks` too
  } cases[] = {
      {"one", one, 1, {leaf.cert.der()}, "", ""},
      {"one, white space after", one + " \n\t\r\n", 1, {leaf.cert.der()}, "", ""},
      {"two", two, 2, {leaf.cert.der(), ca.intermediate().der()}, "", ""},
      {"nothing", " \n", 1, {}, "", ""},
      {"two over a limit of one", two, 1, {}, "too many blocks", "too many certificates"},
      {"text after", one + "and more\n", 1, {}, "remaining text is no PEM block", "remaining text is no PEM block"},
      {"no certificate", notACert, 1, {Bytes{1, 2, 3}}, "", "asn1 encoding routines"},
  };
  // The error strings decide what is expected, not whether blocks is empty. The "nothing" case has
  // both strings empty, so white space alone must give two empty lists and no error.
  for (const auto& c : cases) {
    const auto blocks = Certificate::allDerFromPem(c.text, c.maxCount);
    const auto certs = Certificate::allFromPem(c.text, c.maxCount);
    if (!c.bytesError.empty()) {
      ASSERT_FALSE(blocks.has_value()) << c.name;
      EXPECT_EQ(blocks.error().message(), c.bytesError) << c.name;
    } else {
      ASSERT_TRUE(blocks.has_value()) << c.name << ": " << blocks.error().message();
      EXPECT_EQ(*blocks, c.blocks) << c.name;
    }
    // For the "no certificate" text the bytes were accepted above as {1, 2, 3}, and the refusal
    // comes here, once they are parsed as a certificate. The reason is matched in part, as the
    // message may hold more than the fragment.
    if (!c.certError.empty()) {
      ASSERT_FALSE(certs.has_value()) << c.name;
      EXPECT_NE(certs.error().message().find(c.certError), std::string::npos)
          << c.name << ": " << certs.error().message();
      continue;
    }
    ASSERT_TRUE(certs.has_value()) << c.name << ": " << certs.error().message();
    std::vector<Bytes> ders;
    for (const auto& cert : *certs) ders.push_back(cert.der());
    EXPECT_EQ(ders, c.blocks) << c.name;
  }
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
  // Without this flag the test would pass on a leaf that lacks the extension, since the comparison
  // inside the loop would not run.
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
