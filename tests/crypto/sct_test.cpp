/*
 * Checks the path an embedded certificate timestamp takes: embeddedScts reads the list from a
 * leaf, precertificateEntry rebuilds the signed data from leaf and issuer, and verifySct checks
 * one SCT against that entry and a log key. Leaves come from a test CA with SCTs from test logs,
 * so log IDs, timestamps and extensions are known in advance. The failure table starts from one
 * SCT that verifies and changes one thing at a time, except for a row that combines two faults to
 * pin the order of the checks.
 */
#include "pkg/provenance/crypto/sct.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pkg/provenance/crypto/digest.h"
#include "tests/support/test_pki.h"

namespace quillet::crypto {
namespace {

using testpki::CtLog;
using testpki::LeafSpec;
using testpki::TestCa;

// A plain byte search, with no regard for DER structure; an empty needle is found in any haystack
// that is not empty.
bool contains(ByteView haystack, ByteView needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(EmbeddedScts, ReadsTheListInOrder) {
  const auto ca = TestCa::make();
  const auto first = CtLog::make();
  const auto second = CtLog::make();
  LeafSpec spec;
  // The spec points at the logs and does not own them, so both must live until issue returns. The
  // second SCT names no timestamp, and the test expects the leaf's default NotBefore for it,
  // turned from seconds into milliseconds.
  spec.scts = {{.log = &first, .timestampMs = 1234567}, {.log = &second, .extensions = {1, 2, 3}}};
  auto scts = embeddedScts(ca.issue(spec).cert);
  ASSERT_TRUE(scts.has_value()) << scts.error().message();
  ASSERT_EQ(scts->size(), 2u);
  EXPECT_TRUE((*scts)[0].v1);
  EXPECT_EQ((*scts)[0].logId, first.logId());
  EXPECT_EQ((*scts)[0].timestampMs, 1234567u);
  EXPECT_EQ((*scts)[0].scheme, SctSignatureScheme::kEcdsaSha256);
  EXPECT_EQ((*scts)[1].logId, second.logId());
  EXPECT_EQ((*scts)[1].timestampMs, static_cast<std::uint64_t>(testpki::kLeafNotBefore) * 1000);
  EXPECT_EQ((*scts)[1].extensions, Bytes({1, 2, 3}));

  auto none = embeddedScts(ca.issue({}).cert);
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_TRUE(none->empty());
}

// The TBS signed over is the leaf's own without the SCT list extension; the
// issuer key hash is over the issuer's SubjectPublicKeyInfo.
TEST(PrecertificateEntry, DropsTheSctListAndHashesTheIssuersKey) {
  const auto ca = TestCa::make();
  const auto log = CtLog::make();
  const Bytes sctListOid = {0x06, 0x0a, 0x2b, 0x06, 0x01, 0x04, 0x01, 0xd6, 0x79, 0x02, 0x04, 0x02};
  LeafSpec spec;
  spec.scts = {{.log = &log}};
  const auto withList = ca.issue(spec).cert;
  // Shows that the search can find the OID in a leaf that has the list; otherwise its absence from
  // the TBS below would prove nothing.
  ASSERT_TRUE(contains(withList.der(), sctListOid));

  auto entry = precertificateEntry(withList, ca.intermediate());
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_FALSE(contains(entry->tbs, sctListOid));
  const auto issuerKey = ca.intermediate().publicKey();
  ASSERT_TRUE(issuerKey.has_value());
  const auto digest = sha256(issuerKey->spkiDer());
  EXPECT_EQ(entry->issuerKeyHash, Bytes(digest.begin(), digest.end()));

  // Without a list the TBS is the certificate's own, byte for byte.
  const auto plain = ca.issue({}).cert;
  auto plainEntry = precertificateEntry(plain, ca.intermediate());
  ASSERT_TRUE(plainEntry.has_value()) << plainEntry.error().message();
  EXPECT_TRUE(contains(plain.der(), plainEntry->tbs));
}

// Each way an SCT fails names its reason; the reasons come in the order the
// header promises (the version before the log).
TEST(VerifySct, FailureReasons) {
  const auto ca = TestCa::make();
  const auto log = CtLog::make();
  const auto otherLog = CtLog::make();
  LeafSpec spec;
  spec.scts = {{.log = &log, .extensions = {0, 0, 5}}};
  const auto leaf = ca.issue(spec).cert;
  auto scts = embeddedScts(leaf);
  ASSERT_TRUE(scts.has_value() && scts->size() == 1);
  auto entry = precertificateEntry(leaf, ca.intermediate());
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  // Same leaf, but with the hash of the root's key in place of that of the intermediate that
  // issued it; the signature covers this hash, so verification must fail.
  auto rootEntry = precertificateEntry(leaf, ca.root());
  ASSERT_TRUE(rootEntry.has_value()) << rootEntry.error().message();
  const Sct good = scts->front();
  const PublicKey logKey = testpki::publicKeyOf(log.key);
  const PublicKey otherLogKey = testpki::publicKeyOf(otherLog.key);
  const PublicKey rsaKey = testpki::publicKeyOf(testpki::makeRsaKey(2048));
  PrecertificateEntry huge = *entry;
  // The TBS length is signed as a three-byte number, whose largest value is 2^24 - 1 = 16777215;
  // this is one byte more.
  huge.tbs.resize(1u << 24);

  // Each call changes a fresh copy, so good stays as issued for the other rows.
  auto with = [&](auto change) {
    Sct s = good;
    change(s);
    return s;
  };
  struct Case {
    const char* name;
    Sct sct;
    const PrecertificateEntry* entry;
    const PublicKey* key;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"valid", good, &*entry, &logKey, ""},
      {"not v1", with([](Sct& s) { s.v1 = false; }), &*entry, &logKey, "SCT: unsupported version"},
      {"not v1 and no log", with([](Sct& s) { s.v1 = false; }), &*entry, nullptr, "SCT: unsupported version"},
      {"no trusted log", good, &*entry, nullptr, "SCT: no trusted CT log key for its log ID"},
      {"RSA log key", good, &*entry, &rsaKey, "SCT: signature algorithm does not match the log's key"},
      {"unknown algorithm", with([](Sct& s) { s.scheme = SctSignatureScheme::kOther; }), &*entry, &logKey,
       "SCT: signature algorithm does not match the log's key"},
      {"TBS of 2^24 bytes", good, &huge, &logKey, "SCT: certificate too large"},
      {"another log's key", good, &*entry, &otherLogKey, "SCT: invalid signature"},
      {"other timestamp", with([](Sct& s) { ++s.timestampMs; }), &*entry, &logKey, "SCT: invalid signature"},
      {"other extensions", with([](Sct& s) { s.extensions.clear(); }), &*entry, &logKey, "SCT: invalid signature"},
      {"root as issuer", good, &*rootEntry, &logKey, "SCT: invalid signature"},
      {"signature bit flipped", with([](Sct& s) { s.signature[s.signature.size() / 2] ^= 1; }), &*entry, &logKey,
       "SCT: invalid signature"},
  };
  for (const Case& c : cases) {
    const Status st = verifySct(c.sct, *c.entry, c.key);
    EXPECT_EQ(st ? "" : st.error().message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace quillet::crypto
