// VerifyProvenanceSignature against a log served on loopback.
#include <gtest/gtest.h>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/errors/sentinels.h"
#include "pkg/provenance/signature.h"
#include "tests/support/fake_log.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_pki.h"

namespace quillet {
namespace {

using testing::ScratchDir;

constexpr std::string_view kType = "application/vnd.in-toto+json";
constexpr std::string_view kPayload = R"({"_type":"https://in-toto.io/Statement/v0.1"})";
// Has 64 hex characters, the length of a SHA-256 in hex. Entries are logged under it and verify()
// searches for it, so both sides have to use this same value or the search finds nothing.
const std::string kArtifact(64, 'a');

class ProvenanceSignature : public ::testing::Test {
 protected:
  // The log is attached to the server before the server starts. The settings then point at files
  // in the scratch directory holding this test's own log key, CA certificates and CT log key, so
  // what is logged and issued below can be checked against them.
  void SetUp() override {
    log_.serve(server_);
    ASSERT_TRUE(server_.start());
    settings_.rekorKeyFile = dir_.write("rekor.pub", log_.publicKeyPem()).string();
    settings_.rootFile =
        dir_.write("roots.pem", testpki::certPem(ca_.root()) + testpki::certPem(ca_.intermediate())).string();
    settings_.ctLogKeyFile = dir_.write("ct.pub", ct_.publicPem()).string();
  }

  // Logs an entry signed by `signer`'s certificate under the artifact hash.
  testing::FakeLog::Entry logEntry(const testpki::IssuedLeaf& signer) {
    // The envelope is signed with the signer's own key. The entry body comes as base64 text while
    // the log is given the decoded text, hence the decode. The time is one second after NotBefore,
    // which keeps the entry inside the certificate's validity.
    const std::string body =
        testpki::intotoEntryBody(signer.pem(), testpki::envelopeJson(kType, kPayload, {{signer.key}}));
    return log_.add(toText(*base64::decode(body)), kArtifact, signer.cert.notBefore() + 1);
  }
  // Each call issues another certificate with another key, so a test that needs the same signer
  // twice must keep the returned leaf. The SCT comes from ct_, whose public key SetUp wrote to the
  // settings.
  testpki::IssuedLeaf leaf() {
    testpki::LeafSpec spec;
    spec.scts = {{.log = &ct_}};
    return ca_.issue(spec);
  }

  struct Outcome {
    Result<SignedProvenance> result;
    std::string stderrText;
  };
  // Client and trust sources are built anew for each call, before the capture begins, so
  // stderrText holds just what the verification itself writes.
  Outcome verify(std::string_view provenance) {
    auto client = tlog::LogClient::create(server_.baseUrl());
    EXPECT_TRUE(client.has_value());
    auto trust = trust::TrustSources::fromSettings(net::Context::background(), settings_);
    ::testing::internal::CaptureStderr();
    auto result = VerifyProvenanceSignature(net::Context::background(), *client, trust, asBytes(provenance), kArtifact);
    return Outcome{std::move(result), ::testing::internal::GetCapturedStderr()};
  }

  testing::FakeLog log_;
  testing::HttpServer server_;
  testpki::TestCa ca_ = testpki::TestCa::make();
  testpki::CtLog ct_ = testpki::CtLog::make();
  ScratchDir dir_;
  trust::TrustSettings settings_;
};

TEST_F(ProvenanceSignature, SecondEntryPasses) {
  const auto signer = leaf();
  logEntry(leaf());  // another certificate: its key does not verify the provenance
  const auto good = logEntry(signer);
  const std::string provenance = testpki::envelopeJson(kType, kPayload, {{signer.key}});
  auto out = verify(provenance);
  ASSERT_TRUE(out.result.has_value()) << out.result.error().message();
  EXPECT_EQ(out.result->certificate.der(), signer.cert.der());
  EXPECT_EQ(out.result->envelope.payload, base64::encode(asBytes(kPayload)));
  // The number printed is the entry's index plus the fake log's global offset, not its bare
  // position in that log.
  const std::string line =
      "Verified against tlog entry " + std::to_string(good.index + testing::FakeLog::kGlobalIndexOffset) + "\n";
  EXPECT_NE(out.stderrText.find(line), std::string::npos) << out.stderrText;
  // The first and the last occurrence are at the same place, so the line was written exactly once.
  EXPECT_EQ(out.stderrText.find("Verified against tlog entry"), out.stderrText.rfind("Verified against tlog entry"));
}

TEST_F(ProvenanceSignature, SearchComesBeforeParsing) {
  // Nothing logged: the search error, although the provenance is no JSON.
  auto out = verify("not json");
  ASSERT_FALSE(out.result.has_value());
  EXPECT_TRUE(is(out.result.error(), ErrorRekorSearch)) << out.result.error().message();

  // Something logged: the reader's error, before any entry is fetched.
  logEntry(leaf());
  out = verify("not json");
  ASSERT_FALSE(out.result.has_value());
  EXPECT_FALSE(is(out.result.error(), ErrorRekorSearch));
  EXPECT_FALSE(is(out.result.error(), ErrorNoValidRekorEntries));
  EXPECT_TRUE(server_.requests("/api/v1/log/entries/" + log_.entry(0).entryID).empty());

  // More signatures than the reader takes: its error, also before any entry.
  std::string many = R"({"payloadType":"t","payload":"","signatures":[)";
  // Makes 65 signatures, one more than the reader accepts; the comma is left out before the first.
  for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + R"({"keyid":"","sig":"AAAA"})";
  out = verify(many + "]}");
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error().message(), "cannot decode JSON array into field signatures: more than 64 signatures");
  EXPECT_TRUE(server_.requests("/api/v1/log/entries/" + log_.entry(0).entryID).empty());
}

// The two leaf() calls give different keys, so the one logged certificate cannot verify the
// provenance, and nothing may be reported as verified.
TEST_F(ProvenanceSignature, NoEntryPasses) {
  logEntry(leaf());
  auto out = verify(testpki::envelopeJson(kType, kPayload, {{leaf().key}}));
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error().message(), "could not find a matching valid signature entry");
  EXPECT_EQ(out.stderrText.find("Verified against"), std::string::npos);
}

}  // namespace
}  // namespace quillet
