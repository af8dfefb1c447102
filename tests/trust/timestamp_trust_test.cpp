#include "pkg/provenance/trust/timestamp_trust.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace quillet::trust {
namespace {

// The staging root lists one first-generation log (ECDSA), three of the
// second generation (Ed25519) and one timestamp authority.
TEST(TimestampTrust, SecondGenerationLogsAndAuthoritiesOfADocument) {
  auto root = TrustedRoot::parse(testing::readVector("bundles/rekor2-dsse-happy-path/trusted_root.json"), "staging");
  ASSERT_TRUE(root.has_value()) << root.error().message();
  const TimestampTrust all = TimestampTrust::of(*root, true);
  EXPECT_TRUE(all.fromTrustedRoot);
  std::vector<std::string> urls;
  for (const TrustedLog& log : all.secondGenerationLogs) urls.push_back(log.baseUrl);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://log2025-alpha1.rekor.sigstage.dev",
                                            "https://log2025-alpha2.rekor.sigstage.dev",
                                            "https://log2025-alpha3.rekor.sigstage.dev"}));
  ASSERT_EQ(all.timestampAuthorities.size(), 1u);
  EXPECT_EQ(all.timestampAuthorities[0].chain.size(), 2u);

  const TimestampTrust withoutLogs = TimestampTrust::of(*root, false);
  EXPECT_TRUE(withoutLogs.secondGenerationLogs.empty());
  EXPECT_EQ(withoutLogs.timestampAuthorities.size(), 1u);
}

}  // namespace
}  // namespace quillet::trust
