#include "pkg/provenance/bundle/verification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/provenance/errors/sentinels.h"
#include "pkg/provenance/trust/timestamp_trust.h"
#include "pkg/provenance/trust/trusted_root.h"
#include "tests/support/files.h"

namespace quillet::bundle {
namespace {

using quillet::testing::readVector;

// The material of a trusted-root document, as the trust stage takes it.
trust::TrustSources fromTrustedRoot(const std::string& rel) {
  auto root = trust::TrustedRoot::parse(readVector(rel), rel);
  EXPECT_TRUE(root.has_value()) << root.error().message();
  // CT keys count as active at the time the bundles were made.
  constexpr std::int64_t kNow = 1734374576;
  // Timestamps verified with the document's authorities, as a run reading it does.
  return trust::TrustSources::given(
      root->logKeys(), root->certificateRoots(), root->ctLogKeys(kNow),
      std::make_shared<const trust::TimestampTrust>(trust::TimestampTrust::of(*root, true)));
}

struct RealBundle {
  const char* folder;
  const char* trustedRoot;
  std::string stderrText;  // the winner's line, or the debug account's line for the first entry
  bool passes;
};

// Bundles of the public conformance suite, verified with their trust roots
// and nothing else: those the suite expects to verify name their entry,
// the others fail with the reason of their one entry.
TEST(RealBundles, ConformanceCases) {
  const char* production = "trust/trusted_root.json";
  const char* custom = "bundles/intoto-with-custom-trust-root/trusted_root.json";
  const std::vector<RealBundle> cases = {
      {"happy-path-intoto-in-dsse-v3", production, "Verified against tlog entry 155690850\n", true},
      // Its timestamp is verified at its genTime: the authority's chain was
      // valid in 2023 alone.
      {"intoto-with-custom-trust-root", custom, "Verified against tlog entry 4288993\n", true},
      // The second generation: a hashedrekord 0.0.2 entry, an Ed25519
      // checkpoint with witness cosignatures, its time from a timestamp with
      // no certificate inside.
      {"rekor2-dsse-happy-path", "bundles/rekor2-dsse-happy-path/trusted_root.json",
       "Verified against tlog entry 4026478\n", true},
      // The suite changed the envelope's signature; the logged body still
      // records the original.
      {"dsse-invalid-sig_fail", production,
       "**Debug** entry 155690847: log entry body: signatures are not the envelope's\n", false},
      {"intoto-missing-inclusion-proof_fail", custom, "**Debug** entry 4288993: inclusion proof not provided\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string text = readVector(std::string("bundles/") + c.folder + "/bundle.sigstore.json");
    auto recognised = recogniseBundle(asBytes(text));
    ASSERT_TRUE(recognised.has_value() && recognised->has_value());
    auto trust = fromTrustedRoot(c.trustedRoot);
    ::testing::internal::CaptureStderr();
    const auto r = verifyBundleSignature(**recognised, trust, sys::DebugAccount(true));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.ends_with(c.stderrText)) << err;
    if (c.passes) {
      ASSERT_TRUE(r.has_value()) << r.error().message() << "\n" << err;
      EXPECT_EQ(r->envelope.payloadType, "application/vnd.in-toto+json");
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(is(r.error(), ErrorNoValidRekorEntries));
  }
}

}  // namespace
}  // namespace quillet::bundle
