// The trusted-root reader: windows, several keys of several kinds, anchors
// and intermediates, malformed documents, and the real documents.
#include "pkg/provenance/trust/trusted_root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "tests/support/test_pki.h"
#include "tests/support/trusted_root_writer.h"
#include "tests/trust/trust_fixtures.h"

namespace quillet::trust {
namespace {

using quillet::testing::TrustedRootWriter;
using ::testing::HasSubstr;
using testing::readVector;
using testing::ScratchDir;
using ::testing::StartsWith;

// The production ECDSA log's ID as logKeys() uses it for a map key: the 32 bytes written as hex
// text.
constexpr const char* kRekorLogId = "c0d23d6ad406973f9559f3ba2d1ca01f84147d8ffc5b8445c224f98b9591801d";
// Unix seconds. The doubled end used below, 3600000000, is past the signed 32-bit range, so these
// are 64-bit.
constexpr std::int64_t kStart = 1700000000;
constexpr std::int64_t kEnd = 1800000000;

// The second argument is a name and not a file to open: it labels the errors, which begin "trusted
// root test.json: ".
Result<TrustedRoot> parse(const TrustedRootWriter& doc) { return TrustedRoot::parse(doc.text(), "test.json"); }

// A log key's window includes both bounds, to the second: kStart and kEnd hold, kStart - 1 and
// kEnd + 1 do not. Without an end the window never closes, but its start still counts.
TEST(TrustedRoot, LogKeyWindows) {
  const auto key = testpki::publicKeyDer(testpki::makeEcKey());
  struct Case {
    const char* name;
    TrustedRootWriter::Window window;
    std::int64_t at;
    bool holds;
  } cases[] = {
      {"inside", {kStart, kEnd}, kStart + 10, true},
      {"on its start", {kStart, kEnd}, kStart, true},
      {"before", {kStart, kEnd}, kStart - 1, false},
      {"on its end (inclusive)", {kStart, kEnd}, kEnd, true},
      {"after", {kStart, kEnd}, kEnd + 1, false},
      {"open, long after", {kStart, std::nullopt}, kEnd * 2, true},
      {"open, before", {kStart, std::nullopt}, kStart - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrustedRootWriter doc;
    // The key has to be ECDSA: logKeys() would leave out an Ed25519 one, and the map would be
    // empty.
    doc.tlogs.push_back({.key = key, .validFor = c.window});
    auto root = parse(doc);
    ASSERT_TRUE(root) << root.error().message();
    const auto keys = root->logKeys();
    // The key is listed even in the rows where its window does not hold: logKeys() does not filter
    // by time, and the caller has to ask validAt().
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.begin()->second.validAt(c.at), c.holds);
  }
}

TEST(TrustedRoot, SeveralKeysEachByItsLogId) {
  const auto ec1 = testpki::makeEcKey(), ec2 = testpki::makeEcKey(NID_secp384r1);
  const auto ed = testpki::makeEd25519Key(), rsa = testpki::makeRsaKey();
  TrustedRootWriter doc;
  // The first log sets no ID and is looked up below by the SHA-256 of its DER public key. The
  // third sets the bytes 1, 2, 3, and these must win over the digest of its key.
  doc.tlogs = {{.key = testpki::publicKeyDer(ec1)},
               {.key = testpki::publicKeyDer(ed), .keyDetails = "PKIX_ED25519", .baseUrl = "https://log2.test"},
               {.key = testpki::publicKeyDer(ec2), .logId = Bytes{1, 2, 3}}};
  // The EC key is also a log key above; the two lists are read apart. The Ed25519 key is here to
  // be left out of the CT view.
  doc.ctlogs = {{.key = testpki::publicKeyDer(ec1), .validFor = {kStart, kEnd}},
                {.key = testpki::publicKeyDer(rsa), .validFor = {kStart, std::nullopt}},
                {.key = testpki::publicKeyDer(ed)}};
  auto root = parse(doc);
  ASSERT_TRUE(root) << root.error().message();

  // Every log stays readable, the Ed25519 one with its address.
  ASSERT_EQ(root->tlogs.size(), 3u);
  EXPECT_EQ(root->tlogs[1].key.type(), crypto::KeyType::kEd25519);
  EXPECT_EQ(root->tlogs[1].baseUrl, "https://log2.test");
  EXPECT_EQ(root->tlogs[1].keyDetails, "PKIX_ED25519");

  // The first generation's view: ECDSA log keys only, each under its log ID.
  const auto logKeys = root->logKeys();
  ASSERT_EQ(logKeys.size(), 2u);
  // SHA-256 over the DER public key is the ID in both views, so this digest serves the CT lookup
  // below as well.
  const auto derived = crypto::sha256(testpki::publicKeyDer(ec1));
  ASSERT_TRUE(logKeys.contains(hex::encode(derived)));
  EXPECT_TRUE(logKeys.at(hex::encode(derived)).key.sameKey(testpki::publicKeyOf(ec1)));
  ASSERT_TRUE(logKeys.contains("010203"));
  EXPECT_TRUE(logKeys.at("010203").key.sameKey(testpki::publicKeyOf(ec2)));

  // CT keys: ECDSA and RSA; one whose window has ended counts as expired.
  const auto ct = root->ctLogKeys(kEnd + 1);
  // Two of three, as the Ed25519 key is dropped. The expired EC key is still listed: the time
  // passed in sets a key's status and does not remove the key.
  ASSERT_EQ(ct.size(), 2u);
  // This map is keyed by the raw ID bytes, so the digest is copied into a Bytes instead of being
  // hex-encoded.
  EXPECT_EQ(ct.at(Bytes(derived.begin(), derived.end())).status, KeyStatus::kExpired);
  const auto rsaId = crypto::sha256(testpki::publicKeyDer(rsa));
  EXPECT_EQ(ct.at(Bytes(rsaId.begin(), rsaId.end())).status, KeyStatus::kActive);
  // One second earlier, exactly on its end, the same key is still active: the end is inclusive
  // here as in validAt().
  EXPECT_EQ(root->ctLogKeys(kEnd).at(Bytes(derived.begin(), derived.end())).status, KeyStatus::kActive);
}

TEST(TrustedRoot, AnchorsAndIntermediates) {
  const auto withIntermediate = testpki::TestCa::make();
  const auto rootOnly = testpki::TestCa::make({.name = "other", .withIntermediate = false});
  TrustedRootWriter doc;
  // Chains run from the intermediate to the root, so the anchor is the last certificate. The
  // second CA's window starts at the very second the first one ends, which makes both roots count
  // at kEnd and at no other time.
  doc.certificateAuthorities = {
      {.chain = {withIntermediate.intermediate(), withIntermediate.root()}, .validFor = {kStart, kEnd}},
      {.chain = {rootOnly.root()}, .validFor = {kEnd, std::nullopt}}};
  // A timestamp authority's chain reads the same way.
  doc.timestampAuthorities = {{.chain = {withIntermediate.intermediate(), withIntermediate.root()}}};
  auto root = parse(doc);
  ASSERT_TRUE(root) << root.error().message();

  ASSERT_EQ(root->certificateAuthorities.size(), 2u);
  const auto& first = root->certificateAuthorities[0];
  EXPECT_EQ(first.anchor().der(), withIntermediate.root().der());
  ASSERT_EQ(first.intermediates().size(), 1u);
  EXPECT_EQ(first.intermediates()[0].der(), withIntermediate.intermediate().der());
  EXPECT_TRUE(root->certificateAuthorities[1].intermediates().empty());
  ASSERT_EQ(root->timestampAuthorities.size(), 1u);
  EXPECT_EQ(root->timestampAuthorities[0].anchor().der(), withIntermediate.root().der());

  // The roots view: anchors only as roots, each counting within its CA's window.
  const auto roots = root->certificateRoots();
  // One root for each CA. The timestamp authority holds the first CA's chain again, yet neither
  // its root nor its intermediate is counted a second time.
  ASSERT_EQ(roots.roots.size(), 2u);
  ASSERT_EQ(roots.intermediates.size(), 1u);
  EXPECT_EQ(roots.intermediates[0].der(), withIntermediate.intermediate().der());
  struct At {
    std::int64_t t;
    std::vector<const crypto::Certificate*> want;
  } times[] = {
      {kStart - 1, {}},
      {kStart, {&withIntermediate.root()}},
      {kEnd, {&withIntermediate.root(), &rootOnly.root()}},
      {kEnd + 1, {&rootOnly.root()}},
  };
  for (const auto& at : times) {
    SCOPED_TRACE(at.t);
    const auto counted = roots.rootsAt(at.t);
    // Must stop the test on a mismatch, since the loop below indexes both lists. That loop also
    // pins the order, which is the order of the CAs in the document.
    ASSERT_EQ(counted.size(), at.want.size());
    for (size_t i = 0; i < counted.size(); ++i) EXPECT_EQ(counted[i].der(), at.want[i]->der());
  }
}

// Unknown members are skipped wherever these stand: at the top, in a log entry and inside a
// window. Media type version 0.2 reads, while MalformedDocuments pins that 0.3 is refused.
TEST(TrustedRoot, UnknownMembersAndVersionTwo) {
  TrustedRootWriter doc;
  doc.mediaType = "application/vnd.dev.sigstore.trustedroot+json;version=0.2";
  doc.tlogs.push_back({.key = testpki::publicKeyDer(testpki::makeEcKey())});
  auto json = doc.json();
  json["somethingNew"] = {{"a", 1}};
  json["tlogs"][0]["operator"] = "someone";
  json["tlogs"][0]["publicKey"]["validFor"]["note"] = true;
  auto root = TrustedRoot::parse(json.dump(), "test.json");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->tlogs.size(), 1u);
  EXPECT_TRUE(root->certificateAuthorities.empty());
}

TEST(TrustedRoot, MalformedDocuments) {
  const auto ca = testpki::TestCa::make();
  // Holds one log and one CA, the entries at index 0 that the changes below reach into.
  TrustedRootWriter good;
  good.tlogs.push_back({.key = testpki::publicKeyDer(testpki::makeEcKey())});
  good.certificateAuthorities.push_back({.chain = {ca.root()}});
  using Json = nlohmann::ordered_json;
  struct Case {
    const char* name;
    void (*change)(Json&);
    // Compared as a prefix. Rows that end in ": " pin the path to the bad member and leave the
    // rest of the wording open.
    const char* want;  // the message after "trusted root test.json: "
  } cases[] = {
      {"window without start", [](Json& j) { j["tlogs"][0]["publicKey"]["validFor"].erase("start"); },
       "tlogs.0.publicKey.validFor.start: want a string"},
      {"window without validFor", [](Json& j) { j["certificateAuthorities"][0].erase("validFor"); },
       "certificateAuthorities.0.validFor: want an object"},
      {"end before start", [](Json& j) { j["tlogs"][0]["publicKey"]["validFor"]["end"] = "1969-12-31T00:00:00Z"; },
       "tlogs.0.publicKey.validFor: ends before it starts"},
      {"time not RFC 3339", [](Json& j) { j["tlogs"][0]["publicKey"]["validFor"]["start"] = "2023-01-01"; },
       "tlogs.0.publicKey.validFor.start: invalid time 2023-01-01"},
      {"another media type",
       [](Json& j) { j["mediaType"] = "application/vnd.dev.sigstore.trustedroot+json;version=0.3"; },
       "unsupported media type application/vnd.dev.sigstore.trustedroot+json;version=0.3"},
      {"no media type", [](Json& j) { j.erase("mediaType"); }, "mediaType: want a string"},
      {"tlogs not a list", [](Json& j) { j["tlogs"] = "x"; }, "tlogs: want an array"},
      {"key not base64", [](Json& j) { j["tlogs"][0]["publicKey"]["rawBytes"] = "%%"; },
       "tlogs.0.publicKey.rawBytes: "},
      {"key not a key", [](Json& j) { j["tlogs"][0]["publicKey"]["rawBytes"] = "AAAA"; },
       "tlogs.0.publicKey.rawBytes: "},
      {"key missing", [](Json& j) { j["tlogs"][0].erase("publicKey"); }, "tlogs.0.publicKey: want an object"},
      {"certificate not one",
       [](Json& j) { j["certificateAuthorities"][0]["certChain"]["certificates"][0]["rawBytes"] = "AAAA"; },
       "certificateAuthorities.0.certChain.certificates.0.rawBytes: "},
      {"empty chain", [](Json& j) { j["certificateAuthorities"][0]["certChain"]["certificates"] = Json::array(); },
       "certificateAuthorities.0.certChain.certificates: no certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, so no change carries over into the next.
    Json doc = good.json();
    c.change(doc);
    auto root = TrustedRoot::parse(doc.dump(), "test.json");
    ASSERT_FALSE(root);
    EXPECT_THAT(root.error().message(), StartsWith(std::string("trusted root test.json: ") + c.want));
  }
  // Empty text, the wrong top-level type, a member of the wrong type, and text after the first
  // value. Only the common prefix of the messages is pinned.
  for (const char* text : {"", "[]", "{\"mediaType\": 1}", "{} {}"}) {
    SCOPED_TRACE(text);
    auto root = TrustedRoot::parse(text, "test.json");
    ASSERT_FALSE(root);
    EXPECT_THAT(root.error().message(), StartsWith("trusted root test.json: "));
  }
}

TEST(TrustedRoot, FromFile) {
  ScratchDir dir;
  auto missing = TrustedRoot::fromFile((dir.path() / "none.json").string());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("no such file or directory"));
  const auto path = dir.write("root.json", readVector("trust/trusted_root.json"));
  auto root = TrustedRoot::fromFile(path.string());
  ASSERT_TRUE(root) << root.error().message();
}

// The production trust root and the conformance suite's own roots.
TEST(TrustedRoot, RealDocuments) {
  struct Case {
    const char* vector;
    // logKeys() holds fewer entries than tlogs where Ed25519 logs are listed: 1 against 2 in the
    // first row, 1 against 4 in the last.
    size_t tlogs, firstGenerationLogKeys, cas, anchors, intermediates, ctKeys, tsas;
  } cases[] = {
      // Rekor (ECDSA) and the Ed25519 log2025-1; two Fulcio CAs, the second
      // with its intermediate; two CT logs; one timestamp authority.
      {"trust/trusted_root.json", 2, 1, 2, 2, 1, 2, 1},
      {"bundles/intoto-with-custom-trust-root/trusted_root.json", 1, 1, 1, 1, 0, 1, 1},
      // Three Ed25519 logs beside the ECDSA one; a CT key in PKCS #1.
      {"bundles/rekor2-dsse-happy-path/trusted_root.json", 4, 1, 1, 1, 1, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    auto root = TrustedRoot::parse(readVector(c.vector), c.vector);
    ASSERT_TRUE(root) << root.error().message();
    EXPECT_EQ(root->tlogs.size(), c.tlogs);
    EXPECT_EQ(root->logKeys().size(), c.firstGenerationLogKeys);
    EXPECT_EQ(root->certificateAuthorities.size(), c.cas);
    const auto roots = root->certificateRoots();
    EXPECT_EQ(roots.roots.size(), c.anchors);
    EXPECT_EQ(roots.intermediates.size(), c.intermediates);
    // The anchor of each real chain signs itself, which confirms that the chain was read from the
    // right end.
    for (const auto& anchor : roots.roots) EXPECT_TRUE(anchor.isSelfSigned());
    // Time 0 is in 1970, before these logs existed, and the count is still full: the time does not
    // filter the keys.
    EXPECT_EQ(root->ctLogKeys(0).size(), c.ctKeys);
    EXPECT_EQ(root->timestampAuthorities.size(), c.tsas);
  }

  auto production = TrustedRoot::parse(readVector("trust/trusted_root.json"), "production");
  ASSERT_TRUE(production);
  const auto keys = production->logKeys();
  ASSERT_TRUE(keys.contains(kRekorLogId));
  const auto& rekor = keys.at(kRekorLogId);
  EXPECT_EQ(rekor.validFor->start, 1610452407);  // 2021-01-12T11:53:27Z
  EXPECT_FALSE(rekor.validFor->end);
  // The first Fulcio CA ended on 2022-12-31T23:59:59.999Z: the fraction is dropped.
  EXPECT_EQ(production->certificateAuthorities[0].validFor.end, 1672531199);
  // The first CT log ended on 2022-10-31: expired now, active then.
  const std::int64_t now = 1800000000;
  size_t expired = 0;
  // The comparison adds 0 or 1. Of the two CT keys, one has ended by then and the other has not.
  for (const auto& [id, key] : production->ctLogKeys(now)) expired += key.status == KeyStatus::kExpired;
  EXPECT_EQ(expired, 1u);
  // 1660000000 is in August 2022, before the first CT log's end, so neither key may count as
  // expired.
  for (const auto& [id, key] : production->ctLogKeys(1660000000)) EXPECT_EQ(key.status, KeyStatus::kActive);
}

}  // namespace
}  // namespace quillet::trust
