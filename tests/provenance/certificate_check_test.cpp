#include "pkg/provenance/certificate_check.h"

#include <gtest/gtest.h>

#include "pkg/provenance/crypto/digest.h"
#include "tests/support/files.h"
#include "tests/support/outcome.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_pki.h"

namespace quillet {
namespace {

using testing::expectOutcome;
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
  // A root counts within its window only (a trusted-root document's CA).
  auto windowed = [](trust::CertificateRoots roots, trust::ValidityWindow window) {
    roots.rootWindows.assign(roots.roots.size(), window);
    return roots;
  };
  const std::int64_t issued = testpki::kLeafNotBefore;
  struct Case {
    const char* name;
    crypto::Certificate leaf;
    trust::CertificateRoots roots;
    const char* error;  // the start of the message; nullptr: passes
  };
  const Case cases[] = {
      {"via trusted intermediate", ca_->issue({}).cert, ca_->roots(), nullptr},
      {"issued by the root directly", ca_->issueFromRoot({}).cert, noIntermediate, nullptr},
      {"intermediate not supplied", ca_->issue({}).cert, noIntermediate,
       "certificate chain: unable to get local issuer certificate"},
      {"another CA's intermediate", other.issue({}).cert, mixed,
       "certificate chain: unable to get local issuer certificate"},
      {"intermediate is no anchor", ca_->issue({}).cert, intermediateAsRoot,
       "certificate chain: unable to get issuer certificate"},
      {"no roots at all", ca_->issue({}).cert, {}, "certificate chain: unable to get local issuer certificate"},
      {"CA expired now, valid at NotBefore", oldCa.issue(inOldCaLifetime).cert, oldCa.roots(), nullptr},
      {"NotBefore before the CA's", oldCa.issue(beforeOldCa).cert, oldCa.roots(),
       "certificate chain: certificate is not yet valid"},
      {"no subject alternative name", ca_->issue(noSan).cert, ca_->roots(), nullptr},
      {"root's window holds NotBefore", ca_->issue({}).cert, windowed(ca_->roots(), {issued, issued}), nullptr},
      {"root's window ended before NotBefore", ca_->issue({}).cert, windowed(ca_->roots(), {0, issued - 1}),
       "certificate chain: unable to get local issuer certificate"},
      {"root's window starts after NotBefore", ca_->issue({}).cert, windowed(ca_->roots(), {issued + 1}),
       "certificate chain: unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    auto out = check(c.leaf, c.roots, ct_->trusted());
    expectOutcome(out.result, c.error, c.name);
  }
}

TEST_F(CertificateCheck, ExtendedKeyUsage) {
  const std::pair<std::string, bool> cases[] = {
      {"codeSigning", true}, {"anyExtendedKeyUsage", true},           {"", true}, {"serverAuth,codeSigning", true},
      {"serverAuth", false}, {"emailProtection,timeStamping", false},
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
  testing::ScratchDir dir("quillet-systrust");
  const auto file = dir.write("ca.pem", testpki::certPem(systemCa.root()));
  testing::ScopedEnv env({{"SSL_CERT_FILE", file.string()}, {"SSL_CERT_DIR", dir.path().string()}});
  auto out = check(systemCa.issue({}).cert, ca_->roots(), ct_->trusted());
  expectOutcome(out.result, "certificate chain: unable to get local issuer certificate", "a CA the system trusts");
}

TEST_F(CertificateCheck, IssuerExtension) {
  const std::string trusted = "https://token.actions.githubusercontent.com";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> extensions;
    const char* error;  // the start of the message; nullptr: passes
  };
  const Case cases[] = {
      {"exact", {{"1.3.6.1.4.1.57264.1.1", trusted}}, nullptr},
      {"letter case differs",
       {{"1.3.6.1.4.1.57264.1.1", "https://token.actions.GitHubUserContent.com"}},
       "certificate issuer https://token.actions.GitHubUserContent.com is not the trusted token issuer"},
      {"trailing slash",
       {{"1.3.6.1.4.1.57264.1.1", trusted + "/"}},
       "certificate issuer https://token.actions.githubusercontent.com/ is not the trusted token issuer"},
      {"missing", {{"1.3.6.1.4.1.57264.1.5", "octo/app"}}, "certificate issuer  is not the trusted token issuer"},
      {"only a longer identifier has it",
       {{"1.3.6.1.4.1.57264.1.12", trusted}, {"1.3.6.1.4.1.57264.1.1", "https://evil.example"}},
       "certificate issuer https://evil.example is not the trusted token issuer"},
      {"first of two counts",
       {{"1.3.6.1.4.1.57264.1.1", "x"}, {"1.3.6.1.4.1.57264.1.1", trusted}},
       "extension 1.3.6.1.4.1.57264.1.1 appears more than once"},
  };
  for (const Case& c : cases) {
    LeafSpec spec;
    spec.extensions = c.extensions;
    auto out = check(ca_->issue(spec).cert, ca_->roots(), ct_->trusted());
    expectOutcome(out.result, c.error, c.name);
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
  const std::string sanValue =
      std::string{'\x30', static_cast<char>(otherUri.size() + 2), '\x86', static_cast<char>(otherUri.size())} +
      otherUri;
  auto plus = [](std::pair<std::string, std::string> extra) {
    auto e = testpki::workflowExtensions();
    e.push_back(std::move(extra));
    return e;
  };
  struct Case {
    const char* name;
    std::vector<std::string> uris;
    std::vector<std::pair<std::string, std::string>> extensions;
    const char* error;  // the start of the message; nullptr: passes
  };
  const Case cases[] = {
      {"plain", {uri}, testpki::workflowExtensions(), nullptr},
      {"URI with NUL",
       {uri + std::string("\0/evil", 6)},
       testpki::workflowExtensions(),
       "a URI name holds a control character"},
      {"URI ending in NUL",
       {uri + std::string(1, '\0')},
       testpki::workflowExtensions(),
       "a URI name holds a control character"},
      {"URI with a line feed", {uri + "\nx"}, testpki::workflowExtensions(), "a URI name holds a control character"},
      {"URI with a tab", {uri + "\tx"}, testpki::workflowExtensions(), "a URI name holds a control character"},
      {"URI with DEL", {uri + "\x7f"}, testpki::workflowExtensions(), "a URI name holds a control character"},
      {"control character in a later URI",
       {uri, "https://x\x01y"},
       testpki::workflowExtensions(),
       "a URI name holds a control character"},
      {"caller repository twice",
       {uri},
       plus({"1.3.6.1.4.1.57264.1.5", "evil/app"}),
       "extension 1.3.6.1.4.1.57264.1.5 appears more than once"},
      {"caller repository twice, same value",
       {uri},
       plus({"1.3.6.1.4.1.57264.1.5", "octo/app"}),
       "extension 1.3.6.1.4.1.57264.1.5 appears more than once"},
      {"issuer twice",
       {uri},
       plus({"1.3.6.1.4.1.57264.1.1", "https://token.actions.githubusercontent.com"}),
       "extension 1.3.6.1.4.1.57264.1.1 appears more than once"},
      {"subject alternative names twice",
       {uri},
       plus({"2.5.29.17", sanValue}),
       "extension 2.5.29.17 appears more than once"},
  };
  for (const Case& c : cases) {
    LeafSpec spec = withSct();
    spec.uris = c.uris;
    spec.extensions = c.extensions;
    auto out = check(ca_->issue(spec).cert, ca_->roots(), ct_->trusted());
    expectOutcome(out.result, c.error, c.name);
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
    const char* error;  // the start of the message; nullptr: passes
  };
  const crypto::Certificate& root = ca_->root();
  // A key counts for the SCTs made within its window only (by default an
  // SCT is made at the leaf's NotBefore).
  auto windowed = [&](trust::ValidityWindow window) {
    trust::TrustedCtLogKeys keys = ct_->trusted();
    for (auto& [id, key] : keys) key.validFor = window;
    return keys;
  };
  const std::int64_t made = testpki::kLeafNotBefore;
  const Case cases[] = {
      {"one valid", {{.log = ct_}}, ct_->trusted(), nullptr},
      {"key's window holds the SCT's time", {{.log = ct_}}, windowed({made, made}), nullptr},
      {"key's window ended before",
       {{.log = ct_}},
       windowed({0, made - 1}),
       "SCT: no trusted CT log key for its log ID"},
      {"key's window starts after", {{.log = ct_}}, windowed({made + 1}), "SCT: no trusted CT log key for its log ID"},
      {"two logs, both trusted", {{.log = ct_}, {.log = &otherLog}}, both, nullptr},
      {"two logs, one unknown",
       {{.log = ct_}, {.log = &otherLog}},
       ct_->trusted(),
       "SCT: no trusted CT log key for its log ID"},
      {"unknown log", {{.log = &otherLog}}, ct_->trusted(), "SCT: no trusted CT log key for its log ID"},
      {"bad signature", {{.log = ct_, .corruptSignature = true}}, ct_->trusted(), "SCT: invalid signature"},
      {"second of two bad",
       {{.log = ct_}, {.log = ct_, .corruptSignature = true}},
       ct_->trusted(),
       "SCT: invalid signature"},
      {"signed over the root's key hash",
       {{.log = ct_, .hashIssuer = &root}},
       ct_->trusted(),
       "SCT: invalid signature"},
      {"with SCT extensions", {{.log = ct_, .extensions = {0, 0, 5, 0, 0, 0, 0, 0x70}}}, ct_->trusted(), nullptr},
      {"other timestamp", {{.log = ct_, .timestampMs = 1234567}}, ct_->trusted(), nullptr},
  };
  for (const Case& c : cases) {
    LeafSpec spec;
    spec.scts = c.scts;
    auto out = check(ca_->issue(spec).cert, ca_->roots(), c.keys);
    expectOutcome(out.result, c.error, c.name);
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
    const char* error;  // the start of the message; nullptr: passes
    std::string notices;
  };
  const Case cases[] = {
      {"expired key", withSct(), ca_->roots(), ct_->trusted(trust::KeyStatus::kExpired), nullptr, expired},
      {"unknown status", withSct(), ca_->roots(), ct_->trusted(trust::KeyStatus::kUnknown), nullptr, expired},
      {"one expired of two", two, ca_->roots(), mixed, nullptr, expired},
      {"two roots complete a path", withSct(), twins, ct_->trusted(), nullptr, multiple},
      {"both", withSct(), twins, ct_->trusted(trust::KeyStatus::kExpired), nullptr, multiple + expired},
      // The chain notice comes before the SCTs are judged.
      {"two roots, unknown log", withSct(), twins, otherLog.trusted(), "SCT: no trusted CT log key for its log ID",
       multiple},
      {"two roots, no SCTs", LeafSpec{}, twins, ct_->trusted(), nullptr, ""},
  };
  for (const Case& c : cases) {
    auto out = check(ca_->issue(c.spec).cert, c.roots, c.keys);
    expectOutcome(out.result, c.error, c.name);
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
