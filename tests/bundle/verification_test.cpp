#include "pkg/provenance/bundle/verification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/errors/sentinels.h"
#include "tests/support/files.h"

namespace quillet::bundle {
namespace {

using quillet::testing::readVector;

crypto::Certificate certificate(const std::string& rel) {
  auto certs = crypto::Certificate::allFromPem(readVector(rel));
  EXPECT_TRUE(certs.has_value()) << rel;
  return certs->front();
}

crypto::PublicKey key(const std::string& rel) {
  auto k = crypto::PublicKey::fromPem(readVector(rel));
  EXPECT_TRUE(k.has_value()) << rel;
  return *k;
}

// The production instance's material, as its TUF targets give it.
trust::TrustSources production() {
  const auto rekor = key("trust/rekor.pub");
  trust::TrustedLogKeys logKeys;
  logKeys.emplace(hex::encode(crypto::sha256(rekor.spkiDer())), trust::TrustedKey{rekor});
  const auto ct = key("trust/ctfe_2022.pub");
  const auto ctId = crypto::sha256(ct.spkiDer());
  trust::TrustedCtLogKeys ctKeys;
  ctKeys.emplace(Bytes(ctId.begin(), ctId.end()), trust::TrustedKey{ct});
  trust::CertificateRoots roots{{certificate("trust/fulcio_v1.crt.pem")},
                                {certificate("trust/fulcio_intermediate_v1.crt.pem")}};
  return trust::TrustSources::given(std::move(logKeys), std::move(roots), std::move(ctKeys));
}

struct RealBundle {
  const char* folder;
  std::string stderrText;  // what the search writes; the winner's line when one passes
  std::string reason;      // the start of the debug account's reason for the first entry; "" when it passes
};

// Bundles of the public conformance suite signed with the production
// instance, verified with its material and nothing else.
TEST(RealBundles, ProductionInstance) {
  const std::vector<RealBundle> cases = {
      {"happy-path-intoto-in-dsse-v3", "Verified against tlog entry 155690850\n", ""},
      // The suite changed the envelope's signature; the logged body still records the original.
      {"dsse-invalid-sig_fail", "**Debug** entry 155690847: ", "log entry body: signatures are not the envelope's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string text = readVector(std::string("bundles/") + c.folder + "/bundle.sigstore.json");
    auto recognised = recogniseBundle(asBytes(text));
    ASSERT_TRUE(recognised.has_value() && recognised->has_value());
    auto trust = production();
    ::testing::internal::CaptureStderr();
    const auto r = verifyBundleSignature(**recognised, trust, sys::DebugAccount(true));
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.reason.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message() << "\n" << err;
      EXPECT_EQ(err, c.stderrText);
      EXPECT_EQ(r->envelope.payloadType, "application/vnd.in-toto+json");
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(is(r.error(), ErrorNoValidRekorEntries));
    EXPECT_TRUE(err.starts_with(c.stderrText + c.reason)) << err;
  }
}

}  // namespace
}  // namespace quillet::bundle
