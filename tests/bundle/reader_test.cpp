/*
 * Checks the two steps that turn bytes into a Bundle. Recognition is fed literal texts and must
 * tell a bundle, something else and a bundle of an unsupported version apart. Reading is fed JSON
 * documents built with certificates from a test CA: intact ones must yield the values put in, and
 * a document with one fault must fail with a message that says where the fault is. The reading
 * tests pass the version themselves, so they do not depend on recognition.
 */
#include "pkg/provenance/bundle/reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pkg/provenance/bundle/recognition.h"
#include "pkg/provenance/codec/base64.h"
#include "tests/support/bundle_maker.h"
#include "tests/support/test_pki.h"

namespace quillet::bundle {
namespace {

using Json = nlohmann::ordered_json;

// One input text and its outcome. `bundle` counts only when `error` is empty, because a refused
// text yields no value to compare it with.
struct RecognitionCase {
  const char* name;
  std::string text;
  bool bundle;
  std::string error;  // "" when recognition passes
};

TEST(BundleRecognition, OnlyABundleObjectOfAKnownVersion) {
  const std::vector<RecognitionCase> cases = {
      {"envelope", R"({"payloadType":"t","payload":"e30=","signatures":[]})", false, ""},
      {"envelope carrying a bundle media type",
       R"({"mediaType":"application/vnd.dev.sigstore.bundle.v0.3+json","payload":""})", false, ""},
      {"signatures after the media type",
       R"({"mediaType":"application/vnd.dev.sigstore.bundle.v0.3+json","x":{"payload":1},"signatures":[]})", false, ""},
      {"other media type", R"({"mediaType":"application/json"})", false, ""},
      {"media type of another letter case", R"({"mediatype":"application/vnd.dev.sigstore.bundle.v0.3+json"})", false,
       ""},
      {"media type that is no text", R"({"mediaType":["application/vnd.dev.sigstore.bundle.v0.3+json"]})", false, ""},
      {"malformed JSON after the media type", R"({"mediaType":"application/vnd.dev.sigstore.bundle.v0.3+json",})",
       false, ""},
      {"no object", R"(["application/vnd.dev.sigstore.bundle.v0.3+json"])", false, ""},
      {"not JSON", "not json", false, ""},
      {"0.1", R"({"mediaType":"application/vnd.dev.sigstore.bundle+json;version=0.1"})", true, ""},
      {"0.2", R"( {"x":{"a":["}"]},"mediaType":"application/vnd.dev.sigstore.bundle+json;version=0.2"} )", true, ""},
      {"0.3", R"({"mediaType":"application/vnd.dev.sigstore.bundle+json;version=0.3"})", true, ""},
      {"0.3 by its own name", R"({"mediaType":"application/vnd.dev.sigstore.bundle.v0.3+json","dsseEnvelope":{}})",
       true, ""},
      {"escaped name", R"({"media\u0054ype":"application/vnd.dev.sigstore.bundle.v0.3+json"})", true, ""},
      {"unknown version", R"({"mediaType":"application/vnd.dev.sigstore.bundle+json;version=0.4"})", true,
       "unsupported bundle media type: application/vnd.dev.sigstore.bundle+json;version=0.4"},
      {"control character in an unknown version", R"({"mediaType":"application/vnd.dev.sigstore.bundle\n"})", true,
       "unsupported bundle media type: application/vnd.dev.sigstore.bundle\\x0a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = recogniseBundle(asBytes(c.text));
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The outer has_value, asserted above, says that recognition did not fail; this inner one says
    // whether the text is a bundle.
    EXPECT_EQ(r->has_value(), c.bundle);
  }
}

// A well-formed bundle of one entry (its proofs are not looked at here).
class BundleStructure : public ::testing::Test {
 protected:
  // One CA serves the whole suite. It exists only from here to TearDownTestSuite, so bundle()
  // cannot be called outside a test of this fixture.
  static void SetUpTestSuite() { ca_ = new testpki::TestCa(testpki::TestCa::make()); }
  static void TearDownTestSuite() { delete ca_; }

  // Builds a document whose envelope is signed with the key of a leaf issued for this call, with
  // the leaf and the intermediate as its certificates. The numbers and the byte fills differ from
  // member to member (log index 7 against 3 in the proof, fills 1, 2 and 3), so that a value read
  // from the wrong place shows up.
  Json bundle(std::string_view mediaType) const {
    const auto leaf = ca_->issue({});
    // Some integers are given as text and integratedTime as a JSON number, so both spellings get
    // read. The doubled braces matter: nlohmann takes {{"a", "b"}} for an object with one member,
    // but {"a", "b"} for an array of two texts.
    const Json entry = {
        {"logIndex", "7"},
        {"logId", {{"keyId", base64::encode(Bytes(32, 1))}}},
        {"kindVersion", {{"kind", "intoto"}, {"version", "0.0.2"}}},
        {"integratedTime", 1700000000},
        {"inclusionPromise", {{"signedEntryTimestamp", "MEUC"}}},
        {"inclusionProof",
         {{"logIndex", "3"},
          {"rootHash", base64::encode(Bytes(32, 2))},
          {"treeSize", "4"},
          {"hashes", {base64::encode(Bytes(32, 3))}},
          {"checkpoint", {{"envelope", "note\n"}}}}},
        {"canonicalizedBody", "e30="},
    };
    return testing::bundleJson(mediaType, testpki::envelopeJson("t", "{}", {{leaf.key}}),
                               {leaf.cert, ca_->intermediate()}, {entry});
  }
  // Goes straight to readBundle. The version comes from the argument and not from the document's
  // mediaType, so a caller must pass the one that fits the media type given to bundle().
  Result<Bundle> read(const Json& doc, Version version = Version::k03) const { return readBundle({doc, version}); }

  static testpki::TestCa* ca_;
};
testpki::TestCa* BundleStructure::ca_ = nullptr;

TEST_F(BundleStructure, ReadsEveryMember) {
  auto b = read(bundle(testing::kBundleV02), Version::k02);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_EQ(b->version, Version::k02);
  // The chain holds two certificates, and the leaf is not counted among the intermediates.
  EXPECT_EQ(b->intermediates.size(), 1u);
  // Asserted, not just expected, because entries[0] is used below.
  ASSERT_EQ(b->entries.size(), 1u);
  const Entry& e = b->entries[0];
  EXPECT_EQ(e.logIndex, 7);
  EXPECT_EQ(e.logKeyId, Bytes(32, 1));
  EXPECT_EQ(e.kind + " " + e.version, "intoto 0.0.2");
  EXPECT_EQ(e.integratedTime, 1700000000);
  ASSERT_TRUE(e.inclusionProof.has_value());
  EXPECT_EQ(e.inclusionProof->logIndex, 3);
  EXPECT_EQ(e.inclusionProof->treeSize, 4);
  EXPECT_EQ(e.inclusionProof->hashes, std::vector<Bytes>{Bytes(32, 3)});
  EXPECT_EQ(e.inclusionProof->checkpoint, "note\n");
  // The canonicalizedBody "e30=" is base64 for "{}", so this shows that the body arrives decoded.
  EXPECT_EQ(asText(e.body), "{}");

  // bundle() passes the intermediate for version 0.3 as well, yet none may come out of the
  // reading.
  auto single = read(bundle(testing::kBundleV03));
  ASSERT_TRUE(single.has_value()) << single.error().message();
  EXPECT_TRUE(single->intermediates.empty());
}

// One edit that breaks an intact document, and the start of the message it must lead to.
struct StructureFault {
  const char* name;
  std::function<void(Json&)> edit;
  std::string error;
};

TEST_F(BundleStructure, EveryFaultEndsTheRunWithItsPlace) {
  const std::string e0 = "verificationMaterial.tlogEntries[0]";
  // The return type is spelled out because a plain lambda would return a copy, and the edits would
  // then be lost.
  auto entry = [](Json& b) -> Json& { return b["verificationMaterial"]["tlogEntries"][0]; };
  // Each row makes one fault, and the expected text carries the path to it, with array indexes.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and "7x" shows that
  // digits followed by something else are refused. Negative numbers are tried both as text and as
  // a JSON integer. "e30" is the valid "e30=" without its padding. An absent and an empty entry
  // list give the same message, while a list of the wrong type gives its own.
  const std::vector<StructureFault> cases = {
      {"negative log index", [&](Json& b) { entry(b)["logIndex"] = "-1"; }, "bundle: " + e0 + ".logIndex: negative"},
      {"log index of no number", [&](Json& b) { entry(b)["logIndex"] = "7x"; },
       "bundle: " + e0 + ".logIndex: not a 64-bit integer"},
      {"log index above 64 bits", [&](Json& b) { entry(b)["logIndex"] = "9223372036854775808"; },
       "bundle: " + e0 + ".logIndex: not a 64-bit integer"},
      {"integrated time of another kind", [&](Json& b) { entry(b)["integratedTime"] = true; },
       "bundle: " + e0 + ".integratedTime: not a 64-bit integer"},
      {"tree size negative as a JSON integer", [&](Json& b) { entry(b)["inclusionProof"]["treeSize"] = -4; },
       "bundle: " + e0 + ".inclusionProof.treeSize: negative"},
      {"proof hash no base64", [&](Json& b) { entry(b)["inclusionProof"]["hashes"][0] = "!"; },
       "bundle: " + e0 + ".inclusionProof.hashes[0]: not base64"},
      {"checkpoint no object", [&](Json& b) { entry(b)["inclusionProof"]["checkpoint"] = "note"; },
       "bundle: " + e0 + ".inclusionProof.checkpoint: not an object"},
      {"kind no text", [&](Json& b) { entry(b)["kindVersion"]["kind"] = 1; },
       "bundle: " + e0 + ".kindVersion.kind: not a string"},
      {"entry no object", [&](Json& b) { entry(b) = "entry"; }, "bundle: " + e0 + ": not an object"},
      {"body no base64", [&](Json& b) { entry(b)["canonicalizedBody"] = "e30"; },
       "bundle: " + e0 + ".canonicalizedBody: not base64"},
      {"no entry", [](Json& b) { b["verificationMaterial"]["tlogEntries"] = Json::array(); },
       "bundle: verificationMaterial.tlogEntries: no entry"},
      {"entries absent", [](Json& b) { b["verificationMaterial"].erase("tlogEntries"); },
       "bundle: verificationMaterial.tlogEntries: no entry"},
      {"entries no array", [](Json& b) { b["verificationMaterial"]["tlogEntries"] = Json::object(); },
       "bundle: verificationMaterial.tlogEntries: not an array"},
      {"message signature", [](Json& b) { b["messageSignature"] = Json::object(); }, "bundle holds no DSSE envelope"},
      {"no envelope", [](Json& b) { b.erase("dsseEnvelope"); }, "bundle holds no DSSE envelope"},
      {"signature no base64", [](Json& b) { b["dsseEnvelope"]["signatures"][0]["sig"] = "%"; },
       "bundle: dsseEnvelope.signatures[0].sig: not base64"},
      {"payload type no text", [](Json& b) { b["dsseEnvelope"]["payloadType"] = 3; },
       "bundle: dsseEnvelope.payloadType: not a string"},
      {"public key",
       [](Json& b) {
         // The chain has to go first; left beside the public key, it would make this a case of
         // more than one kind of key material, as tested below.
         b["verificationMaterial"].erase("x509CertificateChain");
         b["verificationMaterial"]["publicKey"] = {{"hint", "k"}};
       },
       "bundle holds no signing certificate"},
      {"no certificate", [](Json& b) { b["verificationMaterial"].erase("x509CertificateChain"); },
       "bundle holds no signing certificate"},
      {"empty chain",
       [](Json& b) { b["verificationMaterial"]["x509CertificateChain"]["certificates"] = Json::array(); },
       "bundle holds no signing certificate"},
      {"certificate and chain",
       [](Json& b) {
         // The chain stays, so two of the three alternatives are present. "MA==" decodes to a
         // single byte and is no certificate, but the message expected is the one about the count.
         b["verificationMaterial"]["certificate"] = {{"rawBytes", "MA=="}};
       },
       "bundle: verificationMaterial: more than one of certificate, x509CertificateChain, publicKey"},
      {"chain certificate that does not parse",
       [](Json& b) { b["verificationMaterial"]["x509CertificateChain"]["certificates"][1]["rawBytes"] = "MA=="; },
       "bundle: verificationMaterial.x509CertificateChain.certificates[1].rawBytes: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since the edit changes it. Version 0.2 is used because the edits
    // rely on the x509CertificateChain member.
    Json doc = bundle(testing::kBundleV02);
    c.edit(doc);
    const auto r = read(doc, Version::k02);
    // A failure here ends the whole test, leaving later cases untried; error() below may be called
    // only on a failed result.
    ASSERT_FALSE(r.has_value());
    // Compared by its start, because the certificate case expects further wording after its path.
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
  }
}

}  // namespace
}  // namespace quillet::bundle
