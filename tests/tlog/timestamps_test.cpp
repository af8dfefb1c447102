/*
 * Checks verifyTimestamps and checkTimesInValidity against stamps made by two test authorities
 * that the whole suite shares. The first test stamps one signature, then varies the stamps, the
 * trusted authorities and their windows, and expects either one time per stamp or an error with a
 * known start. The second hands times straight to the validity check, with no stamps involved, to
 * pin both ends of a certificate's validity.
 */
#include "pkg/provenance/tlog/timestamps.h"

#include <gtest/gtest.h>

#include "tests/support/test_tsa.h"

namespace quillet::tlog {
namespace {

// The error texts below spell this instant out as 2023-11-14T22:14:20Z, so a change to
// kLeafNotBefore or to the 60 seconds means changing them too.
constexpr std::int64_t kAt = testpki::kLeafNotBefore + 60;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

trust::TrustedAuthority authority(const testtsa::TestTsa& tsa, trust::ValidityWindow window = {}) {
  return trust::TrustedAuthority{{}, "", {tsa.leaf(), tsa.root()}, window};
}

class Timestamps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tsa_ = new testtsa::TestTsa(testtsa::TestTsa::make());
    other_ = new testtsa::TestTsa(testtsa::TestTsa::make({.name = "quillet-other-tsa"}));
  }
  static void TearDownTestSuite() {
    delete tsa_;
    delete other_;
  }
  static testtsa::TestTsa* tsa_;
  static testtsa::TestTsa* other_;
};
testtsa::TestTsa* Timestamps::tsa_ = nullptr;
testtsa::TestTsa* Timestamps::other_ = nullptr;

TEST_F(Timestamps, EveryStampMustVerifyWithinItsAuthoritysWindow) {
  const Bytes signature = bytesOf("the envelope's signature");
  const Bytes good = tsa_->stamp(signature, kAt);
  // With no certificate embedded, this stamp can verify only through the leaf that the authority
  // lists.
  const Bytes later = tsa_->stamp(signature, kAt + 5, {.embedCertificate = false, .tokenOnly = true});
  const Bytes otherMessage = tsa_->stamp(bytesOf("another signature"), kAt);
  const Bytes untrusted = other_->stamp(signature, kAt);
  struct Case {
    const char* name;
    std::vector<Bytes> stamps;
    std::vector<trust::TrustedAuthority> authorities;
    std::string want;  // "ok", or the error's start
  };
  // Both ends of a window count as inside: for a stamp at kAt, {0, kAt} and {kAt, none} pass,
  // while {0, kAt - 1} and {kAt + 1, none} fail. One bad stamp fails the whole set even beside a
  // good one, and an empty set passes with no times.
  const Case cases[] = {
      {"two stamps", {good, later}, {authority(*tsa_)}, "ok"},
      {"window ends at genTime", {good}, {authority(*tsa_, {0, kAt})}, "ok"},
      {"window starts at genTime", {good}, {authority(*tsa_, {kAt, std::nullopt})}, "ok"},
      {"the second authority trusts it", {good}, {authority(*other_), authority(*tsa_)}, "ok"},
      {"no stamp", {}, {authority(*tsa_)}, "ok"},
      {"one of two over another signature",
       {good, otherMessage},
       {authority(*tsa_)},
       "timestamp imprint does not match the signature"},
      {"window ends a second before",
       {good},
       {authority(*tsa_, {0, kAt - 1})},
       "timestamp authority not trusted at 2023-11-14T22:14:20Z: outside its window"},
      {"window starts a second after",
       {good},
       {authority(*tsa_, {kAt + 1, std::nullopt})},
       "timestamp authority not trusted at 2023-11-14T22:14:20Z: outside its window"},
      {"untrusted authority, its certificate inside",
       {untrusted},
       {authority(*tsa_)},
       "timestamp authority not trusted at 2023-11-14T22:14:20Z: "},
      {"no authority", {good}, {}, "timestamp authority not trusted at 2023-11-14T22:14:20Z: no timestamp authority"},
      {"not a timestamp", {bytesOf("nonsense")}, {authority(*tsa_)}, "timestamp does not verify: cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto times = verifyTimestamps(c.stamps, signature, c.authorities);
    if (c.want == "ok") {
      ASSERT_TRUE(times.has_value()) << times.error().message();
      EXPECT_EQ(times->size(), c.stamps.size());
    } else {
      ASSERT_FALSE(times.has_value());
      // Only the start is compared: the row for the untrusted authority stops after the colon,
      // where the detailed reason follows.
      EXPECT_TRUE(times.error().message().starts_with(c.want)) << times.error().message();
    }
  }
  auto two = verifyTimestamps(std::vector<Bytes>{good, later}, signature, std::vector{authority(*tsa_)});
  ASSERT_TRUE(two.has_value());
  // The times come back in the order of the stamps.
  EXPECT_EQ(*two, (std::vector<std::int64_t>{kAt, kAt + 5}));
}

TEST_F(Timestamps, CertificateValidityEndsIncluded) {
  const auto& cert = tsa_->leaf();
  // Both ends are inside and one second beyond either is not. In the last row a good time does not
  // make up for its neighbour at notAfter + 1.
  const struct {
    std::vector<std::int64_t> times;
    bool ok;
  } cases[] = {
      {{cert.notBefore(), cert.notAfter()}, true},
      {{cert.notBefore() - 1}, false},
      {{cert.notBefore(), cert.notAfter() + 1}, false},
  };
  for (const auto& c : cases) {
    const Status st = checkTimesInValidity(c.times, cert);
    EXPECT_EQ(st.has_value(), c.ok);
    if (!st) {
      EXPECT_TRUE(st.error().message().starts_with("timestamp outside the certificate's validity"));
    }
  }
}

}  // namespace
}  // namespace quillet::tlog
