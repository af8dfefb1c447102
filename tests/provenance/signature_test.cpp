/*
 * Tests the search for the certificate that signed a provenance envelope. The fixture issues
 * certificates, builds log entries from them in a map and signs envelopes; search() then hands the
 * entry IDs and a lookup callback to findSigningCertificate and records the result, the text on
 * stderr and the IDs asked for. One test goes through FindSigningCertificate and a real log client
 * instead, to see what a stalled request leaves in the debug account. Entries that fail are passed
 * over, so most tests look at which entry won, or at the single error left when none did.
 */
#include "pkg/provenance/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "pkg/provenance/errors/sentinels.h"
#include "tests/support/http_server.h"
#include "tests/support/test_pki.h"

namespace quillet {
namespace {

constexpr std::string_view kType = "application/vnd.in-toto+json";
constexpr std::string_view kPayload = R"({"_type":"https://in-toto.io/Statement/v0.1"})";

// A world of log entries served by ID, each already "verified".
class SignatureSearch : public ::testing::Test {
 protected:
  // The CA and the CT log are made once and shared by the whole suite. entries_ and rootsError_
  // are ordinary members, and gtest builds a new fixture object for each test, so those start
  // empty every time.
  static void SetUpTestSuite() {
    ca_ = new testpki::TestCa(testpki::TestCa::make());
    ct_ = new testpki::CtLog(testpki::CtLog::make());
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete ct_;
  }

  // Whatever SCTs the caller's spec holds are replaced by one from ct_, the log the trust sources
  // in search() know; the other fields of the spec are kept.
  testpki::IssuedLeaf leaf(testpki::LeafSpec spec = {}) {
    spec.scts = {{.log = ct_}};
    return ca_->issue(spec);
  }
  // An entry whose certificate is `signer`'s; `integratedTime` defaults to
  // a second after its NotBefore.
  tlog::LogEntry entry(const testpki::IssuedLeaf& signer, std::int64_t logIndex,
                       std::optional<std::int64_t> integratedTime = std::nullopt) {
    tlog::LogEntry e;
    // The body is a JSON string holding base64 text. The envelope inside has type kType, even when
    // a test searches with an envelope of another type.
    e.body =
        nlohmann::json(testpki::intotoEntryBody(signer.pem(), testpki::envelopeJson(kType, kPayload, {{signer.key}})));
    e.logIndex = logIndex;
    e.integratedTime = integratedTime.value_or(signer.cert.notBefore() + 1);
    return e;
  }
  DsseEnvelope envelopeSignedBy(const testpki::IssuedLeaf& signer, std::string_view type = kType) {
    auto env = EnvelopeFromBytes(asBytes(testpki::envelopeJson(type, kPayload, {{signer.key}})));
    EXPECT_TRUE(env.has_value());
    return *env;
  }

  struct Outcome {
    Result<crypto::Certificate> cert;
    std::string stderrText;
    std::vector<std::string> fetched;
  };
  // `debug`: the search tells why each entry was passed over.
  Outcome search(const std::vector<std::string>& ids, const DsseEnvelope& env, bool debug = false) {
    // The certificate field needs some value before the search has run; this placeholder error is
    // overwritten below.
    Outcome out{fail(Error("unset")), "", {}};
    // The search asks by position in the ID list, not by ID. The ID is recorded before the lookup,
    // so entries that cannot be found count as fetched too.
    const VerifiedEntrySource verifiedEntry = [&](size_t i) -> Result<VerifiedEntry> {
      out.fetched.push_back(ids[i]);
      const auto it = entries_.find(ids[i]);
      if (it == entries_.end()) return fail(Error("entry not found"));
      return searchedEntry(it->second);
    };
    Result<trust::CertificateRoots> roots = ca_->roots();
    // A test that sets rootsError_ makes the trust sources carry that error in place of the roots.
    if (rootsError_) roots = fail(*rootsError_);
    auto trust = trust::TrustSources::given(trust::TrustedLogKeys{}, std::move(roots), ct_->trusted());
    ::testing::internal::CaptureStderr();
    out.cert = findSigningCertificate(ids, env, verifiedEntry, trust, sys::DebugAccount(debug));
    out.stderrText = ::testing::internal::GetCapturedStderr();
    return out;
  }

  static testpki::TestCa* ca_;
  static testpki::CtLog* ct_;
  std::map<std::string, tlog::LogEntry> entries_;
  std::optional<Error> rootsError_;
};
testpki::TestCa* SignatureSearch::ca_ = nullptr;
testpki::CtLog* SignatureSearch::ct_ = nullptr;

// A void function because gtest's ASSERT macros return without a value. They leave only this
// helper, so the calling test carries on after a failure here.
void expectNoValidEntries(const Result<crypto::Certificate>& r) {
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(is(r.error(), ErrorNoValidRekorEntries));
  EXPECT_EQ(r.error().message(), "could not find a matching valid signature entry");
}

// Each entry before "good" fails for a reason of its own: not found, no certificate in the body,
// another signer, another CA, logged too late. The order of the IDs matters, since the search must
// get past all of them and then stop.
TEST_F(SignatureSearch, FirstPassingEntryWins) {
  const auto signer = leaf();
  const auto stranger = leaf();
  const auto otherCa = testpki::TestCa::make();
  const auto untrusted = otherCa.issue({});
  entries_["missing-cert"] = entry(signer, 1);
  entries_["missing-cert"].body = nlohmann::json("e30=");  // "{}"
  entries_["other-signer"] = entry(stranger, 2);
  entries_["untrusted-ca"] = entry(untrusted, 3);
  entries_["too-late"] = entry(signer, 4, signer.cert.notAfter() + 1);
  entries_["good"] = entry(signer, 42);
  entries_["also-good"] = entry(signer, 43);

  auto out = search({"unknown", "missing-cert", "other-signer", "untrusted-ca", "too-late", "good", "also-good"},
                    envelopeSignedBy(signer));
  ASSERT_TRUE(out.cert.has_value()) << out.cert.error().message();
  EXPECT_EQ(out.cert->der(), signer.cert.der());
  // The whole text is compared, so without the debug account the entries passed over leave no
  // trace; 42 is the logIndex of "good".
  EXPECT_EQ(out.stderrText, "Verified against tlog entry 42\n");
  // "good" is the last ID asked for, which shows that "also-good" was not fetched although it
  // would pass as well.
  EXPECT_EQ(out.fetched.back(), "good");
}

// The debug account tells each entry passed over with its reason: here a
// log that stalls (its request limit set small) and an entry ID sent with a
// line of its own in it, which stays on the account's line. Without the
// account, the search writes nothing.
TEST_F(SignatureSearch, DebugAccountTellsEachEntryPassedOver) {
  testing::HttpServer server;
  testing::HttpResponse stalled{200, "application/json", "{}"};
  // The reply is held back for an hour while the client gives up after 100 milliseconds, so the
  // timeout decides the outcome and the test stays quick.
  stalled.delay = std::chrono::hours(1);
  server.fallback([stalled](const testing::HttpRequest&) { return stalled; });
  ASSERT_TRUE(server.start().has_value());
  tlog::LogLimits limits;
  limits.requestTimeout = std::chrono::milliseconds(100);
  auto client = tlog::LogClient::create(server.baseUrl(), limits);
  ASSERT_TRUE(client.has_value());

  const std::string uuid(64, 'a');
  const std::vector<std::string> ids = {uuid, "b\n**Debug** entry c: forged"};
  const auto env = envelopeSignedBy(leaf());
  // Both passes run the same failing search, so the account is the one thing that differs between
  // them.
  for (bool on : {false, true}) {
    auto trust = trust::TrustSources::given(trust::TrustedLogKeys{}, ca_->roots(), ct_->trusted());
    ::testing::internal::CaptureStderr();
    auto got = FindSigningCertificate(net::Context::background(), ids, *client, trust, env, sys::DebugAccount(on));
    const std::string err = ::testing::internal::GetCapturedStderr();
    expectNoValidEntries(got);
    if (!on) {
      EXPECT_EQ(err, "");
      continue;
    }
    const std::string first = "**Debug** entry " + uuid + ": ";
    ASSERT_TRUE(err.starts_with(first)) << err;
    EXPECT_NE(err.find("Operation timed out after"), std::string::npos) << err;
    const size_t second = err.find('\n') + 1;
    // The line feed inside the ID must come out as the four characters \x0a; written raw, the rest
    // of the ID would look like an account line of its own.
    EXPECT_TRUE(err.substr(second).starts_with("**Debug** entry b\\x0a**Debug** entry c: forged: ")) << err;
    // Two line ends for two entries: neither the ID nor a reason may add another.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  }
}

// An empty list of IDs and a list in which every entry fails end in the same error.
TEST_F(SignatureSearch, NothingPasses) {
  const auto signer = leaf();
  entries_["other-signer"] = entry(leaf(), 2);
  for (const auto& ids : {std::vector<std::string>{}, std::vector<std::string>{"other-signer", "unknown"}}) {
    auto out = search(ids, envelopeSignedBy(signer));
    expectNoValidEntries(out.cert);
    EXPECT_EQ(out.stderrText, "");
  }
}

// A log that returns a flood of IDs gets only the first 256 tried, after one
// warning; 256 or fewer go without a word.
TEST_F(SignatureSearch, AtMost256EntriesAreTried) {
  const auto signer = leaf();
  entries_["good"] = entry(signer, 9);
  // The counts are the limit itself, one above it and far above it; each fetches exactly 256
  // entries.
  for (size_t count : {size_t(256), size_t(257), size_t(20'000)}) {
    std::vector<std::string> ids(count, "unknown");
    auto out = search(ids, envelopeSignedBy(signer));
    expectNoValidEntries(out.cert);
    EXPECT_EQ(out.fetched.size(), 256u) << count;
    EXPECT_EQ(out.stderrText, count == 256 ? ""
                                           : "**Warning** The log returned " + std::to_string(count) +
                                                 " entries for this artifact; trying the first 256\n");
  }
  // The last entry tried still wins; the one after is never asked for.
  for (size_t at : {size_t(255), size_t(256)}) {
    std::vector<std::string> ids(300, "unknown");
    ids[at] = "good";
    auto out = search(ids, envelopeSignedBy(signer));
    EXPECT_EQ(out.cert.has_value(), at == 255) << at;
    EXPECT_EQ(out.stderrText, "**Warning** The log returned 300 entries for this artifact; trying the first 256\n" +
                                  std::string(at == 255 ? "Verified against tlog entry 9\n" : ""));
  }
}

TEST_F(SignatureSearch, ValidityAtIntegratedTime) {
  // The certificate expired long ago; only the log time counts.
  const auto signer = leaf();
  const std::int64_t nb = signer.cert.notBefore();
  const std::int64_t na = signer.cert.notAfter();
  // Both ends of the validity period count as valid: NotBefore and NotAfter themselves pass, and
  // one second outside either fails.
  const std::pair<std::int64_t, bool> cases[] = {
      {nb - 1, false}, {nb, true}, {nb + 1, true}, {na - 1, true}, {na, true}, {na + 1, false},
  };
  for (const auto& [t, ok] : cases) {
    entries_["e"] = entry(signer, 7, t);
    auto out = search({"e"}, envelopeSignedBy(signer), /*debug=*/true);
    EXPECT_EQ(out.cert.has_value(), ok) << "integratedTime " << t;
    if (!ok) {
      EXPECT_EQ(out.stderrText, "**Debug** entry e: certificate was not valid when the entry was logged\n") << t;
    }
  }
  // A missing time gets a reason of its own; it is not replaced by the current time or by zero.
  entries_["e"].integratedTime.reset();
  auto out = search({"e"}, envelopeSignedBy(signer), /*debug=*/true);
  expectNoValidEntries(out.cert);
  EXPECT_EQ(out.stderrText, "**Debug** entry e: log entry has no integratedTime\n");
}

TEST_F(SignatureSearch, CertificateMustBeTrusted) {
  testpki::LeafSpec wrongIssuer;
  // The issuer differs from GitHub's token issuer only in letter case, so this fails unless the
  // issuer is compared exactly.
  wrongIssuer.extensions = testpki::workflowExtensions("https://token.actions.GitHubUserContent.com");
  testpki::LeafSpec serverOnly;
  // A certificate for TLS servers, not for signing code, though it comes from the trusted CA.
  serverOnly.extendedKeyUsage = "serverAuth";
  for (const auto& spec : {wrongIssuer, serverOnly}) {
    const auto signer = leaf(spec);
    entries_["e"] = entry(signer, 1);
    expectNoValidEntries(search({"e"}, envelopeSignedBy(signer)).cert);
  }
}

// The signature is checked over the canonical text, which writes control
// characters raw: such an envelope never passes.
TEST_F(SignatureSearch, ControlCharacterInEnvelope) {
  const auto signer = leaf();
  entries_["e"] = entry(signer, 1);
  expectNoValidEntries(search({"e"}, envelopeSignedBy(signer, "application/json\n")).cert);
  // Shows that the line feed was the cause. It passes although the logged envelope has another
  // type, so the entry serves for its certificate, not for a comparison of envelopes.
  EXPECT_TRUE(search({"e"}, envelopeSignedBy(signer, "application/json")).cert.has_value());
}

// Members are added both beside the signatures and inside one. The signature still verifies, since
// it covers the type and the payload and not the text of the file.
TEST_F(SignatureSearch, ExtraMembersOfTheProvenanceFilePlayNoPart) {
  const auto signer = leaf();
  entries_["e"] = entry(signer, 1);
  auto doc = nlohmann::ordered_json::parse(testpki::envelopeJson(kType, kPayload, {{signer.key}}));
  doc["extra"] = {{"anything", 1}};
  doc["signatures"][0]["extra"] = "x";
  auto env = EnvelopeFromBytes(asBytes(doc.dump()));
  ASSERT_TRUE(env.has_value());
  EXPECT_TRUE(search({"e"}, *env).cert.has_value());
}

// Unusable roots end the search with their own error; reported as "no matching entry", a fault in
// the trust settings would look like a fault in the log.
TEST_F(SignatureSearch, RootsThatCannotBeLoaded) {
  const auto signer = leaf();
  entries_["e"] = entry(signer, 1);
  rootsError_ = Error("none of the Fulcio roots have been found");
  auto out = search({"e"}, envelopeSignedBy(signer));
  ASSERT_FALSE(out.cert.has_value());
  EXPECT_EQ(out.cert.error().message(), "none of the Fulcio roots have been found");
}

}  // namespace
}  // namespace quillet
