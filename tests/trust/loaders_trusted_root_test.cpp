// A run's trust material from a trusted-root document (QUILLET_TRUSTED_ROOT):
// every kind it holds, each kind's own file still first, the document read
// once, never the TUF repository, and a document that cannot be read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/trust/loaders.h"
#include "tests/support/test_pki.h"
#include "tests/support/trusted_root_writer.h"
#include "tests/trust/trust_fixtures.h"

namespace quillet::trust {
namespace {

using quillet::testing::TrustedRootWriter;
using testing::readVector;
using testing::ScopedEnv;
using testing::ScratchDir;
using ::testing::StartsWith;

// A fixed clock for the tests, so that a CT log which ended at kNow - 1 counts as expired on
// whatever day they run.
constexpr std::int64_t kNow = 1800000000;

// A document of one ECDSA log, one Ed25519 log, one CA with an intermediate
// and two CT logs, the first of which ended before kNow.
struct World {
  testpki::Key logKey = testpki::makeEcKey(), ed25519 = testpki::makeEd25519Key();
  testpki::TestCa ca = testpki::TestCa::make();
  testpki::CtLog ct = testpki::CtLog::make(), oldCt = testpki::CtLog::make();
  ScratchDir dir;
  std::filesystem::path path;

  World() {
    TrustedRootWriter doc;
    // validFor is a start and an optional end in seconds: the ECDSA log is valid from 1000 on with
    // no end, and the CA below from 1000 to 2000.
    doc.tlogs = {{.key = testpki::publicKeyDer(logKey), .validFor = {1000}},
                 {.key = testpki::publicKeyDer(ed25519), .keyDetails = "PKIX_ED25519"}};
    // The chain goes from the intermediate up to the root, and the loader has to sort the two into
    // lists of their own.
    doc.certificateAuthorities = {{.chain = {ca.intermediate(), ca.root()}, .validFor = {1000, 2000}}};
    doc.ctlogs = {{.key = testpki::publicKeyDer(ct.key)},
                  {.key = testpki::publicKeyDer(oldCt.key), .validFor = {0, kNow - 1}}};
    path = dir.write("trusted_root.json", doc.text());
  }

  // Settings whose TUF repository cannot be reached: any use of it fails.
  TrustSettings settings() const {
    TrustSettings s;
    s.trustedRootFile = path.string();
    s.repository.inMemory = true;
    s.repository.mirror = "https://127.0.0.1:1";
    // The status of the CT logs is judged by this clock, although it is set among the options of a
    // repository that these tests never reach.
    s.repository.now = std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
    return s;
  }
};

// The form of ID that keys the map of the log's keys: hex of the SHA-256 over the public key's
// DER. The CT map takes raw IDs, so the tests use logId() there.
std::string hexId(const testpki::Key& key) { return hex::encode(crypto::sha256(testpki::publicKeyDer(key))); }

// An Ed25519 log in the document is passed over silently and does not fail the load, whereas an
// Ed25519 key given as the log's own key file is an error.
TEST(LoadersFromTrustedRoot, EveryKindFromTheDocumentWithoutANotice) {
  World w;
  auto trust = TrustSources::fromSettings(net::Context::background(), w.settings());
  ::testing::internal::CaptureStderr();
  auto logKeys = trust.logKeys();
  auto roots = trust.certificateRoots();
  auto ctKeys = trust.ctLogKeys();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ASSERT_TRUE(logKeys) << logKeys.error().message();
  ASSERT_EQ((*logKeys)->size(), 1u);  // the Ed25519 log is left out
  const TrustedKey& logKey = (*logKeys)->at(hexId(w.logKey));
  // The start of the window counts as inside: 1000 is valid and 999 is not.
  EXPECT_TRUE(logKey.validAt(1000));
  EXPECT_FALSE(logKey.validAt(999));

  ASSERT_TRUE(roots) << roots.error().message();
  ASSERT_EQ((*roots)->roots.size(), 1u);
  EXPECT_EQ((*roots)->roots[0].der(), w.ca.root().der());
  ASSERT_EQ((*roots)->intermediates.size(), 1u);
  EXPECT_EQ((*roots)->intermediates[0].der(), w.ca.intermediate().der());
  // The end counts as inside too: the root is trusted at 2000 and no longer at 2001. The roots
  // list itself is not filtered by time, which is why rootsAt is asked.
  EXPECT_EQ((*roots)->rootsAt(2000).size(), 1u);
  EXPECT_TRUE((*roots)->rootsAt(2001).empty());

  ASSERT_TRUE(ctKeys) << ctKeys.error().message();
  ASSERT_EQ((*ctKeys)->size(), 2u);
  // A CT log whose window has ended stays in the map, marked as expired, so both logs are counted.
  EXPECT_EQ((*ctKeys)->at(w.ct.logId()).status, KeyStatus::kActive);
  EXPECT_EQ((*ctKeys)->at(w.oldCt.logId()).status, KeyStatus::kExpired);
}

TEST(LoadersFromTrustedRoot, AKindsOwnFileStillWins) {
  World w;
  // The real log key and root differ from the ones that World generates, so each result shows
  // which source it came from.
  const auto rekor = w.dir.write("rekor.pub", readVector("trust/rekor.pub"));
  const auto fulcio = w.dir.write("fulcio.pem", readVector("trust/fulcio_v1.crt.pem"));
  TrustSettings settings = w.settings();
  settings.rekorKeyFile = rekor.string();
  settings.rootFile = fulcio.string();
  auto trust = TrustSources::fromSettings(net::Context::background(), settings);
  ::testing::internal::CaptureStderr();
  auto logKeys = trust.logKeys();
  auto roots = trust.certificateRoots();
  auto ctKeys = trust.ctLogKeys();
  // Only the log's key file brings a notice; neither the root file nor the document adds a line.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "**Warning** Using a non-standard public key for Rekor: " + rekor.string() + "\n");
  ASSERT_TRUE(logKeys && roots && ctKeys);
  EXPECT_TRUE((*logKeys)->contains("c0d23d6ad406973f9559f3ba2d1ca01f84147d8ffc5b8445c224f98b9591801d"));
  EXPECT_FALSE((*logKeys)->contains(hexId(w.logKey)));
  EXPECT_NE((*roots)->roots[0].der(), w.ca.root().der());
  // A root file gives certificates without windows, so the document's window of 1000 to 2000 must
  // not carry over to them.
  EXPECT_TRUE((*roots)->rootWindows.empty());
  EXPECT_TRUE((*ctKeys)->contains(w.ct.logId()));  // no CT file: the document's
}

TEST(LoadersFromTrustedRoot, TheDocumentIsReadOncePerRun) {
  World w;
  auto trust = TrustSources::fromSettings(net::Context::background(), w.settings());
  ASSERT_TRUE(trust.logKeys());
  // The first use has read the whole document, and the other kinds are drawn from what it kept. A
  // second read would fail now that the file is gone.
  std::filesystem::remove(w.path);
  EXPECT_TRUE(trust.certificateRoots());
  EXPECT_TRUE(trust.ctLogKeys());
}

// A document that was named but cannot be used is not replaced by the repository: each kind fails,
// and for the document's own reason.
TEST(LoadersFromTrustedRoot, ADocumentThatCannotBeReadFailsEachKind) {
  ScratchDir dir;
  const auto missing = dir.path() / "none.json";
  // Well-formed JSON of the wrong media type: unlike the missing file it can be opened and parsed,
  // and is refused only for what it says it is.
  const auto broken = dir.write("broken.json", R"({"mediaType": "application/json"})");
  struct Case {
    std::filesystem::path path;
    std::string reason;
  } cases[] = {
      {missing, "open " + missing.string() + ": no such file or directory"},
      {broken, "trusted root " + broken.string() + ": unsupported media type application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TrustSettings settings;
    settings.trustedRootFile = c.path.string();
    auto trust = TrustSources::fromSettings(net::Context::background(), settings, sys::DebugAccount(true));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(trust.logKeys());
    EXPECT_FALSE(trust.certificateRoots());
    EXPECT_FALSE(trust.ctLogKeys());
    // The reason is the same for all three, but each kind reports it under its own name. The exact
    // match also rules out warnings from any other source.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "**Debug** trust material: the log's keys: " + c.reason + "\n" +
                  "**Debug** trust material: the CA roots: " + c.reason + "\n" +
                  "**Debug** trust material: the CT log keys: " + c.reason + "\n");
  }
}

TEST(LoadersFromTrustedRoot, TheSettingNamesTheDocument) {
  {
    ScopedEnv env({{"QUILLET_TRUSTED_ROOT", "/some/root.json"}});
    EXPECT_EQ(TrustSettings::fromEnvironment().trustedRootFile, "/some/root.json");
  }
  // A variable that is set but empty counts as not set, so it does not send the loaders after a
  // file with an empty name.
  for (const std::optional<std::string>& unset : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv env({{"QUILLET_TRUSTED_ROOT", unset}});
    EXPECT_FALSE(TrustSettings::fromEnvironment().trustedRootFile);
  }
}

}  // namespace
}  // namespace quillet::trust
