/*
 * Checks what `TimestampTrust` takes from a trusted-root document and which configured source a
 * run consults for it. The first test parses a recorded document and calls `TimestampTrust::of`
 * directly, with and without logs. The second writes its own document and key files to a scratch
 * folder, builds `TrustSources` from different settings and asks each for `timestampTrust()`. The
 * `fromTrustedRoot` flag tells the successful outcomes apart: true with a document, false with
 * plain key files or given keys.
 */
#include "pkg/provenance/trust/timestamp_trust.h"

#include <gtest/gtest.h>

#include "pkg/provenance/trust/loaders.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_pki.h"
#include "tests/support/trusted_root_writer.h"

namespace quillet::trust {
namespace {

// The staging root lists one first-generation log (ECDSA), three of the
// second generation (Ed25519) and one timestamp authority.
TEST(TimestampTrust, SecondGenerationLogsAndAuthoritiesOfADocument) {
  auto root = TrustedRoot::parse(testing::readVector("bundles/rekor2-dsse-happy-path/trusted_root.json"), "staging");
  ASSERT_TRUE(root.has_value()) << root.error().message();
  // The second argument decides whether the logs are taken over; the authorities come along either
  // way, as the call with false shows.
  const TimestampTrust all = TimestampTrust::of(*root, true);
  EXPECT_TRUE(all.fromTrustedRoot);
  std::vector<std::string> urls;
  for (const TrustedLog& log : all.secondGenerationLogs) urls.push_back(log.baseUrl);
  // The comparison is ordered, so the logs must keep the document's order, and the
  // first-generation log must be missing.
  EXPECT_EQ(urls, (std::vector<std::string>{"https://log2025-alpha1.rekor.sigstage.dev",
                                            "https://log2025-alpha2.rekor.sigstage.dev",
                                            "https://log2025-alpha3.rekor.sigstage.dev"}));
  ASSERT_EQ(all.timestampAuthorities.size(), 1u);
  EXPECT_EQ(all.timestampAuthorities[0].chain.size(), 2u);

  const TimestampTrust withoutLogs = TimestampTrust::of(*root, false);
  EXPECT_TRUE(withoutLogs.secondGenerationLogs.empty());
  EXPECT_EQ(withoutLogs.timestampAuthorities.size(), 1u);
}

// Where a run finds it: the document QUILLET_TRUSTED_ROOT names, logs and
// all, even beside a key file; nowhere with the three files and no
// document; else the repository (unreachable here, so its use fails).
TEST(TimestampTrust, WhereARunFindsIt) {
  testing::ScratchDir dir;
  const auto ed25519 = testpki::makeEd25519Key();
  const auto tsaCa = testpki::TestCa::make({.name = "quillet-tsa", .withIntermediate = false});
  testing::TrustedRootWriter doc;
  // One ECDSA log and one Ed25519 log: the latter alone counts as second generation, hence the
  // single log expected below.
  doc.tlogs = {{.key = testpki::publicKeyDer(testpki::makeEcKey())},
               {.key = testpki::publicKeyDer(ed25519), .keyDetails = "PKIX_ED25519"}};
  doc.timestampAuthorities = {{.chain = {tsaCa.root()}}};
  const auto document = dir.write("trusted_root.json", doc.text());
  const auto key = dir.write("rekor.pub", testing::readVector("trust/rekor.pub"));
  const auto roots = dir.write("fulcio.pem", testing::readVector("trust/fulcio_v1.crt.pem"));
  const auto ct = dir.write("ctfe.pub", testing::readVector("trust/ctfe_2022.pub"));
  // The flags pick the source. Without the CT log key the set of files is incomplete, so (false,
  // false) falls through to the repository even though two files are named.
  auto settings = [&](bool withDocument, bool allThreeFiles) {
    TrustSettings s;
    if (withDocument) s.trustedRootFile = document.string();
    s.rekorKeyFile = key.string();
    s.rootFile = roots.string();
    if (allThreeFiles) s.ctLogKeyFile = ct.string();
    s.repository.inMemory = true;
    // Nothing normally listens on port 1 of loopback, so the fetch fails without leaving the
    // machine.
    s.repository.mirror = "https://127.0.0.1:1";
    return s;
  };

  auto fromDocument = TrustSources::fromSettings(net::Context::background(), settings(true, true));
  auto got = fromDocument.timestampTrust();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE((*got)->fromTrustedRoot);
  EXPECT_EQ((*got)->secondGenerationLogs.size(), 1u);
  EXPECT_EQ((*got)->timestampAuthorities.size(), 1u);

  auto filesOnly = TrustSources::fromSettings(net::Context::background(), settings(false, true));
  got = filesOnly.timestampTrust();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_FALSE((*got)->fromTrustedRoot);

  auto repository = TrustSources::fromSettings(net::Context::background(), settings(false, false));
  EXPECT_FALSE(repository.timestampTrust().has_value());

  // All three given sources are failures, yet the call succeeds: timestamp trust does not depend
  // on those keys being usable.
  auto given = TrustSources::given(fail("no keys"), fail("no roots"), fail("no CT keys"));
  got = given.timestampTrust();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE((*got)->fromTrustedRoot);
}

}  // namespace
}  // namespace quillet::trust
