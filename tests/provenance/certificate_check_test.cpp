#include "pkg/provenance/certificate_check.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/files.h"

#include "pkg/provenance/crypto/digest.h"
#include "tests/support/test_pki.h"

namespace quillet {
namespace {

using testpki::CtLog;
using testpki::LeafSpec;
using testpki::TestCa;

struct Outcome {
  Result<crypto::SignatureVerifier> result;
  std::string stderrText;
  int loaderCalls = 0;
};

Outcome check(const crypto::Certificate& cert, const trust::CertificateRoots& roots,
              Result<trust::TrustedCtLogKeys> ctKeys) {
  int calls = 0;
  trust::TrustSources trust({.ctLogKeys = [&](std::string&) {
    ++calls;
    return ctKeys;
  }});
  ::testing::internal::CaptureStderr();
  auto result = checkSigningCertificate(cert, roots, trust);
  return Outcome{std::move(result), ::testing::internal::GetCapturedStderr(), calls};
}

class CertificateCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new TestCa(TestCa::make());
    ct_ = new CtLog(CtLog::make());
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete ct_;
  }
  static LeafSpec withSct() {
    LeafSpec spec;
    spec.scts = {{.log = ct_}};
    return spec;
  }
  static TestCa* ca_;
  static CtLog* ct_;
};
TestCa* CertificateCheck::ca_ = nullptr;
CtLog* CertificateCheck::ct_ = nullptr;

TEST_F(CertificateCheck, AcceptsAWorkflowLeafAndYieldsItsKey) {
  auto leaf = ca_->issue(withSct());
  auto out = check(leaf.cert, ca_->roots(), ct_->trusted());
  ASSERT_TRUE(out.result.has_value()) << out.result.error().message();
  EXPECT_EQ(out.result->publicKey().spkiDer(), testpki::publicKeyDer(leaf.key));
  EXPECT_EQ(out.stderrText, "");
  EXPECT_EQ(out.loaderCalls, 1);
}

TEST_F(CertificateCheck, KeyTypes) {
  const std::pair<const char*, testpki::Key> keys[] = {
      {"P-384", testpki::makeEcKey(NID_secp384r1)},
      {"RSA", testpki::makeRsaKey(2048)},
      {"Ed25519", testpki::makeEd25519Key()},
  };
  for (const auto& [name, key] : keys) {
    LeafSpec spec = withSct();
    spec.subjectKey = key;
    auto out = check(ca_->issue(spec).cert, ca_->roots(), ct_->trusted());
    ASSERT_TRUE(out.result.has_value()) << name << ": " << out.result.error().message();
    const Bytes msg = toBytes("message");
    EXPECT_TRUE(out.result->verify(msg, testpki::signMessage(key, msg)).has_value()) << name;
  }
}

TEST_F(CertificateCheck, Chain) {
  constexpr std::int64_t kOldStart = 1600000000;
  auto other = TestCa::make();
  auto oldCa = TestCa::make({.name = "old", .notBefore = kOldStart, .notAfter = kOldStart + 86400 * 365});
  LeafSpec inOldCaLifetime;
  inOldCaLifetime.notBefore = kOldStart + 1000;
  inOldCaLifetime.notAfter = kOldStart + 1600;
  LeafSpec beforeOldCa = inOldCaLifetime;
  beforeOldCa.notBefore = kOldStart - 10;

  trust::CertificateRoots noIntermediate = ca_->roots();
  noIntermediate.intermediates.clear();
  trust::CertificateRoots intermediateAsRoot{{ca_->intermediate()}, {}};
  trust::CertificateRoots mixed = ca_->roots();
  mixed.intermediates = other.roots().intermediates;

  LeafSpec noSan;
  noSan.uris.clear();
  struct Case {
    const char* name;
    crypto::Certificate leaf;
    trust::CertificateRoots roots;
    bool ok;
  };
  const Case cases[] = {
      {"via trusted intermediate", ca_->issue({}).cert, ca_->roots(), true},
      {"issued by the root directly", ca_->issueFromRoot({}).cert, noIntermediate, true},
      {"intermediate not supplied", ca_->issue({}).cert, noIntermediate, false},
      {"another CA's intermediate", other.issue({}).cert, mixed, false},
      {"intermediate is no anchor", ca_->issue({}).cert, intermediateAsRoot, false},
      {"no roots at all", ca_->issue({}).cert, {}, false},
      {"CA expired now, valid at NotBefore", oldCa.issue(inOldCaLifetime).cert, oldCa.roots(), true},
      {"NotBefore before the CA's", oldCa.issue(beforeOldCa).cert, oldCa.roots(), false},
      {"no subject alternative name", ca_->issue(noSan).cert, ca_->roots(), true},
  };
  for (const Case& c : cases) {
    auto out = check(c.leaf, c.roots, ct_->trusted());
    EXPECT_EQ(out.result.has_value(), c.ok)
        << c.name << ": " << (out.result ? "" : out.result.error().message());
  }
}

TEST_F(CertificateCheck, ExtendedKeyUsage) {
  const std::pair<std::string, bool> cases[] = {
      {"codeSigning", true},
      {"anyExtendedKeyUsage", true},
      {"", true},
      {"serverAuth,codeSigning", true},
      {"serverAuth", false},
      {"emailProtection,timeStamping", false},
  };
  for (const auto& [eku, ok] : cases) {
    LeafSpec spec;
    spec.extendedKeyUsage = eku;
    auto out = check(ca_->issue(spec).cert, ca_->roots(), ct_->trusted());
    EXPECT_EQ(out.result.has_value(), ok) << "EKU '" << eku << "'";
  }
}

// A CA the system trusts is not trusted here: the store holds the given roots
// only. The other CA is made the C library's default store for this test.
TEST_F(CertificateCheck, IgnoresTheSystemTrustStore) {
  auto systemCa = TestCa::make({.name = "system", .withIntermediate = false});
  char dir[] = "/tmp/quillet-systrust-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/ca.pem";
  std::ofstream(file) << testpki::certPem(systemCa.root());
  setenv("SSL_CERT_FILE", file.c_str(), 1);
  setenv("SSL_CERT_DIR", dir, 1);
  auto out = check(systemCa.issue({}).cert, ca_->roots(), ct_->trusted());
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  std::remove(file.c_str());
  rmdir(dir);
  EXPECT_FALSE(out.result.has_value());
}

TEST_F(CertificateCheck, IssuerExtension) {
  const std::string trusted = "https://token.actions.githubusercontent.com";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> extensions;
    bool ok;
  };
  const Case cases[] = {
      {"exact", {{"1.3.6.1.4.1.57264.1.1", trusted}}, true},
      {"letter case differs", {{"1.3.6.1.4.1.57264.1.1", "https://token.actions.GitHubUserContent.com"}}, false},
      {"trailing slash", {{"1.3.6.1.4.1.57264.1.1", trusted + "/"}}, false},
      {"missing", {{"1.3.6.1.4.1.57264.1.5", "octo/app"}}, false},
      {"only a longer identifier has it",
       {{"1.3.6.1.4.1.57264.1.12", trusted}, {"1.3.6.1.4.1.57264.1.1", "https://evil.example"}},
       false},
      {"first of two counts", {{"1.3.6.1.4.1.57264.1.1", "x"}, {"1.3.6.1.4.1.57264.1.1", trusted}}, false},
  };
  for (const Case& c : cases) {
    LeafSpec spec;
    spec.extensions = c.extensions;
    auto out = check(ca_->issue(spec).cert, ca_->roots(), ct_->trusted());
    EXPECT_EQ(out.result.has_value(), c.ok) << c.name;
  }
}

// Certificates that careful readers would read differently: a URI name with
// a NUL or another control character (a reader stopping at the NUL sees a
// trusted prefix), an extension that appears twice (RFC 5280 section 4.2).
TEST_F(CertificateCheck, RefusesAmbiguousCertificates) {
  const std::string uri =
      testpki::workflowUri("torvane/brackenforge/.github/workflows/builder_go_vesk3.yml@refs/tags/v1.2.3");
  // A subject alternative name extension value naming one URI.
  const std::string otherUri = "https://example.com/x";
  const std::string sanValue = std::string{'\x30', static_cast<char>(otherUri.size() + 2), '\x86',
                                           static_cast<char>(otherUri.size())} + otherUri;
  auto plus = [](std::pair<std::string, std::string> extra) {
    auto e = testpki::workflowExtensions();
    e.push_back(std::move(extra));
    return e;
  };
  struct Case {
    const char* name;
    std::vector<std::string> uris;
    std::vector<std::pair<std::string, std::string>> extensions;
    bool ok;
  };
  const Case cases[] = {
      {"plain", {uri}, testpki::workflowExtensions(), true},
      {"URI with NUL", {uri + std::string("\0/evil", 6)}, testpki::workflowExtensions(), false},
      {"URI ending in NUL", {uri + std::string(1, '\0')}, testpki::workflowExtensions(), false},
      {"URI with a line feed", {uri + "\nx"}, testpki::workflowExtensions(), false},
      {"URI with a tab", {uri + "\tx"}, testpki::workflowExtensions(), false},
      {"URI with DEL", {uri + "\x7f"}, testpki::workflowExtensions(), false},
      {"control character in a later URI", {uri, "https://x\x01y"}, testpki::workflowExtensions(), false},
      {"caller repository twice", {uri}, plus({"1.3.6.1.4.1.57264.1.5", "evil/app"}), false},
      {"caller repository twice, same value", {uri}, plus({"1.3.6.1.4.1.57264.1.5", "octo/app"}), false},
      {"issuer twice", {uri}, plus({"1.3.6.1.4.1.57264.1.1", "https://token.actions.githubusercontent.com"}),
       false},
      {"subject alternative names twice", {uri}, plus({"2.5.29.17", sanValue}), false},
  };
  for (const Case& c : cases) {
    LeafSpec spec = withSct();
    spec.uris = c.uris;
    spec.extensions = c.extensions;
    auto out = check(ca_->issue(spec).cert, ca_->roots(), ct_->trusted());
    EXPECT_EQ(out.result.has_value(), c.ok) << c.name;
  }
}

TEST_F(CertificateCheck, EmbeddedTimestamps) {
  auto otherLog = CtLog::make();
  trust::TrustedCtLogKeys both = ct_->trusted();
  both.merge(otherLog.trusted());
  struct Case {
    const char* name;
    std::vector<testpki::SctSpec> scts;
    trust::TrustedCtLogKeys keys;
    bool ok;
  };
  const crypto::Certificate& root = ca_->root();
  const Case cases[] = {
      {"one valid", {{.log = ct_}}, ct_->trusted(), true},
      {"two logs, both trusted", {{.log = ct_}, {.log = &otherLog}}, both, true},
      {"two logs, one unknown", {{.log = ct_}, {.log = &otherLog}}, ct_->trusted(), false},
      {"unknown log", {{.log = &otherLog}}, ct_->trusted(), false},
      {"bad signature", {{.log = ct_, .corruptSignature = true}}, ct_->trusted(), false},
      {"second of two bad", {{.log = ct_}, {.log = ct_, .corruptSignature = true}}, ct_->trusted(), false},
      {"signed over the root's key hash", {{.log = ct_, .hashIssuer = &root}}, ct_->trusted(), false},
      {"with SCT extensions", {{.log = ct_, .extensions = {0, 0, 5, 0, 0, 0, 0, 0x70}}}, ct_->trusted(), true},
      {"other timestamp", {{.log = ct_, .timestampMs = 1234567}}, ct_->trusted(), true},
  };
  for (const Case& c : cases) {
    LeafSpec spec;
    spec.scts = c.scts;
    auto out = check(ca_->issue(spec).cert, ca_->roots(), c.keys);
    EXPECT_EQ(out.result.has_value(), c.ok) << c.name << ": " << (out.result ? "" : out.result.error().message());
    EXPECT_EQ(out.loaderCalls, 1) << c.name;
  }
}

TEST_F(CertificateCheck, NoTimestampsNeedNoCtKeys) {
  auto out = check(ca_->issue({}).cert, ca_->roots(), fail(Error("no CT keys")));
  ASSERT_TRUE(out.result.has_value()) << out.result.error().message();
  EXPECT_EQ(out.loaderCalls, 0);

  out = check(ca_->issue(withSct()).cert, ca_->roots(), fail(Error("no CT keys")));
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error().message(), "no CT keys");
}

TEST_F(CertificateCheck, TimestampOfALeafIssuedByTheRoot) {
  // The SCT's issuer is then the root itself.
  auto selfCa = TestCa::make({.withIntermediate = false});
  LeafSpec spec = withSct();
  auto leaf = selfCa.issue(spec);
  auto out = check(leaf.cert, selfCa.roots(), ct_->trusted());
  EXPECT_TRUE(out.result.has_value()) << out.result.error().message();
}

TEST_F(CertificateCheck, Notices) {
  const std::string multiple =
      "**Info** Multiple valid certificate chains found. Selecting the first to verify the SCT.\n";
  const std::string expired = "**Info** Successfully verified embedded SCT using an expired verification key\n";
  auto otherLog = CtLog::make();
  trust::TrustedCtLogKeys mixed = ct_->trusted(trust::KeyStatus::kExpired);
  mixed.merge(otherLog.trusted());
  trust::CertificateRoots twins = ca_->roots();
  twins.roots.push_back(ca_->rootTwin());

  LeafSpec two = withSct();
  two.scts.push_back({.log = &otherLog});
  struct Case {
    const char* name;
    LeafSpec spec;
    trust::CertificateRoots roots;
    trust::TrustedCtLogKeys keys;
    bool ok;
    std::string notices;
  };
  const Case cases[] = {
      {"expired key", withSct(), ca_->roots(), ct_->trusted(trust::KeyStatus::kExpired), true, expired},
      {"unknown status", withSct(), ca_->roots(), ct_->trusted(trust::KeyStatus::kUnknown), true, expired},
      {"one expired of two", two, ca_->roots(), mixed, true, expired},
      {"two roots complete a path", withSct(), twins, ct_->trusted(), true, multiple},
      {"both", withSct(), twins, ct_->trusted(trust::KeyStatus::kExpired), true, multiple + expired},
      // The chain notice comes before the SCTs are judged.
      {"two roots, unknown log", withSct(), twins, otherLog.trusted(), false, multiple},
      {"two roots, no SCTs", LeafSpec{}, twins, ct_->trusted(), true, ""},
  };
  for (const Case& c : cases) {
    auto out = check(ca_->issue(c.spec).cert, c.roots, c.keys);
    EXPECT_EQ(out.result.has_value(), c.ok) << c.name;
    EXPECT_EQ(out.stderrText, c.notices) << c.name;
  }
}

// Real certificates from the public signing service, checked at their NotBefore.
class RealCertificateCheck : public ::testing::Test {
 protected:
  static std::string read(const std::string& rel) { return quillet::testing::readVector(rel); }
  static crypto::Certificate cert(const std::string& rel) {
    auto certs = crypto::Certificate::allFromPem(read(rel));
    EXPECT_TRUE(certs.has_value()) << rel;
    return certs->front();
  }
  static trust::TrustedCtLogKeys ctKey(const std::string& rel) {
    auto key = crypto::PublicKey::fromPem(read(rel));
    EXPECT_TRUE(key.has_value()) << rel;
    const auto id = crypto::sha256(key->spkiDer());
    trust::TrustedCtLogKeys keys;
    keys.emplace(Bytes(id.begin(), id.end()), trust::TrustedKey{*key, trust::KeyStatus::kActive});
    return keys;
  }
  static trust::CertificateRoots production(bool withIntermediate) {
    trust::CertificateRoots roots;
    roots.roots = {cert("trust/fulcio_v1.crt.pem"), cert("trust/fulcio.crt.pem")};
    if (withIntermediate) roots.intermediates = {cert("trust/fulcio_intermediate_v1.crt.pem")};
    return roots;
  }
};

TEST_F(RealCertificateCheck, GitHubActionsLeaves) {
  for (const char* leaf : {"fulcio-chain/27246492-hashedrekord.leaf.pem", "fulcio-chain/79571823-hashedrekord.leaf.pem",
                           "fulcio-chain/150614800-hashedrekord.leaf.pem"}) {
    SCOPED_TRACE(leaf);
    auto out = check(cert(leaf), production(true), ctKey("trust/ctfe_2022.pub"));
    EXPECT_TRUE(out.result.has_value()) << out.result.error().message();
    EXPECT_EQ(out.stderrText, "");
    EXPECT_FALSE(check(cert(leaf), production(false), ctKey("trust/ctfe_2022.pub")).result.has_value());
    EXPECT_FALSE(check(cert(leaf), production(true), ctKey("trust/ctfe.pub")).result.has_value());
  }
}

TEST_F(RealCertificateCheck, OtherIssuersFailTheIssuerCheck) {
  for (const char* leaf : {"fulcio-chain/1462192450-hashedrekord.leaf.pem", "fulcio-chain/27246114-dsse.leaf.pem",
                           "fulcio-chain/27244980-intoto-0.0.2.leaf.pem"}) {
    auto out = check(cert(leaf), production(true), ctKey("trust/ctfe_2022.pub"));
    ASSERT_FALSE(out.result.has_value()) << leaf;
    EXPECT_NE(out.result.error().message().find("issuer"), std::string::npos) << out.result.error().message();
  }
}

TEST_F(RealCertificateCheck, StagingLeafFailsTheChain) {
  auto out = check(cert("fulcio-chain/staging-11589473.leaf.pem"), production(true), ctKey("trust/ctfe_2022.pub"));
  ASSERT_FALSE(out.result.has_value());
  EXPECT_NE(out.result.error().message().find("chain"), std::string::npos) << out.result.error().message();
}

TEST_F(RealCertificateCheck, TimestampWithExtensions) {
  trust::CertificateRoots roots{{cert("sct/with-extensions/ca-0.pem")}, {}};
  auto out = check(cert("sct/with-extensions/leaf.pem"), roots, ctKey("sct/with-extensions/ctlog.pub"));
  EXPECT_TRUE(out.result.has_value()) << out.result.error().message();
  EXPECT_FALSE(check(cert("sct/with-extensions/leaf.pem"), roots, ctKey("trust/ctfe_2022.pub")).result.has_value());
}

}  // namespace
}  // namespace quillet
