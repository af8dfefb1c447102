/*
 * Checks how a code-signing chain is built and judged, using certificates that a test CA issues on
 * the spot. One CA serves the whole suite through a static pointer, and a small helper fixes it as
 * the sole root, so tests vary just the leaf, the intermediates and the time. One test pins the
 * resulting path, a table pins exact failure texts, and the last asks of single candidate roots
 * whether they close the path.
 */
#include "pkg/provenance/crypto/x509_path.h"

#include <gtest/gtest.h>

#include "tests/support/test_pki.h"

namespace quillet::crypto {
namespace {

using testpki::LeafSpec;
using testpki::TestCa;

class X509Path : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so a change made to the CA in one test would be
  // seen by those after it.
  static void SetUpTestSuite() { ca_ = new TestCa(TestCa::make()); }
  static void TearDownTestSuite() { delete ca_; }
  static Result<CertificatePath> validate(const Certificate& leaf, std::span<const Certificate> intermediates,
                                          std::int64_t at = testpki::kLeafNotBefore) {
    // The root is passed as a span of one element. The default time is the first second of the
    // leaf's validity; one second earlier already fails below.
    return validateCodeSigningPath(leaf, std::span(&ca_->root(), 1), intermediates, at);
  }
  static TestCa* ca_;
};
TestCa* X509Path::ca_ = nullptr;

// The path is made of the very certificates offered, leaf first.
TEST_F(X509Path, ReturnsTheOfferedCertificatesLeafFirst) {
  const auto leaf = ca_->issue({}).cert;
  const auto intermediates = ca_->roots().intermediates;
  auto path = validate(leaf, intermediates);
  ASSERT_TRUE(path.has_value()) << path.error().message();
  ASSERT_EQ(path->size(), 3u);
  // Compares the underlying pointers, so an equal but newly parsed copy would not pass.
  EXPECT_EQ((*path)[0].get(), leaf.get());
  EXPECT_EQ((*path)[1].get(), intermediates.front().get());
  EXPECT_TRUE(anchoredIn(*path, ca_->root()));
  // The twin can close this same path, as CompletesPath shows, yet it is not the anchor used.
  EXPECT_FALSE(anchoredIn(*path, ca_->rootTwin()));

  auto direct = validate(ca_->issueFromRoot({}).cert, {});
  ASSERT_TRUE(direct.has_value()) << direct.error().message();
  EXPECT_EQ(direct->size(), 2u);
}

TEST_F(X509Path, FailureReasons) {
  LeafSpec serverOnly;
  serverOnly.extendedKeyUsage = "serverAuth";
  const auto intermediates = ca_->roots().intermediates;
  struct Case {
    const char* name;
    Certificate leaf;
    std::vector<Certificate> intermediates;
    std::int64_t at;
    std::string error;
  };
  const Case cases[] = {
      {"intermediate not offered",
       ca_->issue({}).cert,
       {},
       testpki::kLeafNotBefore,
       "certificate chain: unable to get local issuer certificate"},
      {"leaf not yet valid", ca_->issue({}).cert, intermediates, testpki::kLeafNotBefore - 1,
       "certificate chain: certificate is not yet valid"},
      {"leaf for servers only", ca_->issue(serverOnly).cert, intermediates, testpki::kLeafNotBefore,
       "certificate 0 of the chain does not allow code signing"},
  };
  for (const Case& c : cases) {
    auto path = validate(c.leaf, c.intermediates, c.at);
    ASSERT_FALSE(path.has_value()) << c.name;
    EXPECT_EQ(path.error().message(), c.error) << c.name;
  }
}

TEST_F(X509Path, CompletesPath) {
  const auto leaf = ca_->issue({}).cert;
  const auto intermediates = ca_->roots().intermediates;
  const auto other = TestCa::make({.name = "other"});
  EXPECT_TRUE(completesPath(ca_->root(), leaf, intermediates, testpki::kLeafNotBefore));
  EXPECT_TRUE(completesPath(ca_->rootTwin(), leaf, intermediates, testpki::kLeafNotBefore));
  // Named as the issuer, but outside its validity.
  EXPECT_FALSE(completesPath(ca_->rootTwin(testpki::kCaNotBefore, testpki::kCaNotBefore + 10), leaf, intermediates,
                             testpki::kLeafNotBefore));
  EXPECT_FALSE(completesPath(other.root(), leaf, intermediates, testpki::kLeafNotBefore));
  EXPECT_FALSE(completesPath(ca_->root(), leaf, {}, testpki::kLeafNotBefore));
}

}  // namespace
}  // namespace quillet::crypto
