/*
 * Pins down how signed envelopes are encoded, checked and written back as canonical JSON. Tests
 * sign an envelope with a freshly made key, alter its JSON text or its parsed fields, then ask for
 * a verdict under the signing key or another one. The early tests settle the encoding and which
 * signatures count; the later ones hold KeyVerdicts, CanonicalEnvelopeCheck and envelopePae to the
 * results of the plain functions they stand in for.
 */
#include "pkg/provenance/dsse.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/crypto/ssh_key_id.h"
#include "tests/support/outcome.h"
#include "tests/support/test_pki.h"

namespace quillet {
namespace {

using internal::canonicalEnvelopeText;
using internal::dssePae;
using internal::verifyDsseEnvelope;
using testing::expectOutcome;
using testpki::EnvelopeSignature;

constexpr std::string_view kType = "application/vnd.in-toto+json";
constexpr std::string_view kPayload = R"({"_type":"https://in-toto.io/Statement/v0.1"})";

// Takes only the public half of the key, so one envelope can be checked against its signer or
// against an unrelated key.
crypto::SignatureVerifier verifierOf(const testpki::Key& key) {
  auto v = crypto::SignatureVerifier::forKey(testpki::publicKeyOf(key));
  EXPECT_TRUE(v.has_value());
  return *v;
}

// Rewrites one member of an envelope's JSON text.
std::string edit(const std::string& json, const std::function<void(nlohmann::ordered_json&)>& change) {
  // The ordered JSON type keeps members in the sequence they were read, so the text's order
  // changes only where the callback changes it.
  auto doc = nlohmann::ordered_json::parse(json);
  change(doc);
  return doc.dump();
}

// Each field is preceded by its length, which fixes where the type ends and the payload begins:
// "a" and "xyz" give 1 and 3.
TEST(Dsse, PreAuthenticationEncoding) {
  EXPECT_EQ(toText(dssePae("a", asBytes("xyz"))), "DSSEv1 1 a 3 xyz");
  // Separators stay even around empty fields, hence two spaces between the zeros and one at the
  // end.
  EXPECT_EQ(toText(dssePae("", {})), "DSSEv1 0  0 ");
  EXPECT_EQ(toText(dssePae("\u00e9", asBytes("\u00e9"))), "DSSEv1 2 \u00e9 2 \u00e9");  // lengths in bytes
}

TEST(Dsse, KeyTypes) {
  for (const auto& key :
       {testpki::makeEcKey(), testpki::makeEcKey(NID_secp521r1), testpki::makeRsaKey(), testpki::makeEd25519Key()}) {
    const std::string env = testpki::envelopeJson(kType, kPayload, {{key}});
    EXPECT_TRUE(verifyDsseEnvelope(env, verifierOf(key)).has_value());
    // The wrong key is an EC key in each round, so for RSA and Ed25519 it differs in kind as well
    // as in value.
    EXPECT_FALSE(verifyDsseEnvelope(env, verifierOf(testpki::makeEcKey())).has_value());
  }
}

// One valid signature is enough, and invalid or skipped ones before it do no harm. A signature is
// skipped when its keyid is set and differs from the verifier's own. Decoding is stricter: a
// signature that is not base64 fails the whole envelope, even beside a valid one and even under a
// keyid that would be skipped.
TEST(Dsse, SignaturesAndKeyIds) {
  const auto key = testpki::makeEcKey();
  const auto other = testpki::makeEcKey();
  const std::string ownId = crypto::sshKeyId(testpki::publicKeyOf(key));
  const std::string otherId = crypto::sshKeyId(testpki::publicKeyOf(other));
  const std::string good = testpki::envelopeJson(kType, kPayload, {{key}});
  const std::string goodSig = nlohmann::json::parse(good)["signatures"][0]["sig"];
  auto withSignatures = [&](nlohmann::ordered_json sigs) {
    return edit(good, [&](auto& d) { d["signatures"] = sigs; });
  };
  struct Case {
    const char* name;
    std::string envelope;
    // Only the start is compared because the unpadded row's byte offset depends on the signature's
    // length.
    const char* error;  // the start of the message; nullptr: passes
  };
  // Offsets count from zero: "%%" fails at byte 0, while "e30" lacks its padding and fails at byte
  // 3, the end of the input. An EC signature varies in length, so its base64 may need no "="; find
  // then returns npos, substr keeps the whole text, and the unpadded row expects success. Changing
  // the payload type breaks the signature because the signed encoding includes it.
  const Case cases[] = {
      {"one valid", good, nullptr},
      {"keyid equal to the key's", testpki::envelopeJson(kType, kPayload, {{key, ownId}}), nullptr},
      {"keyid of another key is skipped", testpki::envelopeJson(kType, kPayload, {{key, otherId}}),
       "no signature of the envelope verifies"},
      {"unknown keyid form is skipped", testpki::envelopeJson(kType, kPayload, {{key, "abc"}}),
       "no signature of the envelope verifies"},
      {"skipped, then a valid one", testpki::envelopeJson(kType, kPayload, {{key, otherId}, {key}}), nullptr},
      {"invalid, then a valid one", testpki::envelopeJson(kType, kPayload, {{other}, {key}}), nullptr},
      {"empty list", withSignatures(nlohmann::ordered_json::array()), "no signatures found in the envelope"},
      {"null list", withSignatures(nullptr), "no signatures found in the envelope"},
      {"absent list", edit(good, [](auto& d) { d.erase("signatures"); }), "no signatures found in the envelope"},
      {"valid, then one not base64",
       withSignatures({{{"keyid", ""}, {"sig", goodSig}}, {{"keyid", ""}, {"sig", "%%"}}}),
       "decoding a signature: illegal base64 data at input byte 0"},
      {"not base64 under another keyid still fails",
       withSignatures({{{"keyid", ""}, {"sig", goodSig}}, {{"keyid", otherId}, {"sig", "%%"}}}),
       "decoding a signature: illegal base64 data at input byte 0"},
      {"unpadded signature", withSignatures({{{"keyid", ""}, {"sig", goodSig.substr(0, goodSig.find('='))}}}),
       goodSig.find('=') == std::string::npos ? nullptr : "decoding a signature: illegal base64 data at input byte "},
      {"payload type changed", edit(good, [](auto& d) { d["payloadType"] = "text/plain"; }),
       "no signature of the envelope verifies"},
      {"payload not base64", edit(good, [](auto& d) { d["payload"] = "e30"; }),
       "decoding the envelope payload: illegal base64 data at input byte 3"},
  };
  for (const Case& c : cases) {
    const Status st = verifyDsseEnvelope(c.envelope, verifierOf(key));
    expectOutcome(st, c.error, c.name);
  }
}

TEST(Dsse, UrlSafeBase64) {
  const auto key = testpki::makeEcKey();
  const std::string payload = "\xfb\xff\xfe payload";  // standard base64 has "+" and "/"
  const std::string good = testpki::envelopeJson(kType, payload, {{key}});
  // Swaps the two characters in which the alphabets differ. The payload's first three bytes encode
  // to "+//+" and become "-__-"; the decoded bytes, and so the signature over them, stay the same.
  auto urlSafe = [](std::string s) {
    for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return s;
  };
  const std::string env = edit(good, [&](auto& d) {
    d["payload"] = urlSafe(d["payload"]);
    d["signatures"][0]["sig"] = urlSafe(d["signatures"][0]["sig"]);
  });
  // A signature may happen to contain neither "+" nor "/", but the chosen payload contains both,
  // so the rewrite has something to change.
  ASSERT_NE(env, good);
  EXPECT_TRUE(verifyDsseEnvelope(env, verifierOf(key)).has_value());
}

TEST(Dsse, KeyWithoutSshFormTriesEverySignature) {
  const auto key = testpki::makeEcKey(NID_secp256k1);
  // The precondition of this test: a key on this curve gets an empty ID. With nothing to compare,
  // a keyid naming someone else no longer causes a skip.
  ASSERT_EQ(crypto::sshKeyId(testpki::publicKeyOf(key)), "");
  const std::string env = testpki::envelopeJson(kType, kPayload, {{key, "SHA256:someone-else"}});
  EXPECT_TRUE(verifyDsseEnvelope(env, verifierOf(key)).has_value());
}

TEST(Dsse, EveryKeyIdIsTriedWhenAsked) {
  const auto key = testpki::makeEcKey();
  auto env = EnvelopeFromBytes(asBytes(testpki::envelopeJson(kType, kPayload, {{key, "SHA256:other"}})));
  ASSERT_TRUE(env.has_value());
  // By default the foreign keyid hides the only signature. The same envelope passes below once key
  // IDs are ignored, which shows that the signature itself is good.
  EXPECT_FALSE(verifyDsseSignatures(*env, verifierOf(key)).has_value());
  EXPECT_TRUE(verifyDsseSignatures(*env, verifierOf(key), KeyIdMatching::kTryEverySignature).has_value());
}

// The search through many log entries checks the envelope once per key.
TEST(Dsse, KeyVerdictsCheckEachDistinctKeyOnce) {
  const auto key = testpki::makeEcKey();
  const auto other = testpki::makeEcKey();
  auto env = EnvelopeFromBytes(asBytes(testpki::envelopeJson(kType, kPayload, {{key}})));
  ASSERT_TRUE(env);
  // The callback below captures this text by reference, so it has to outlive the verdicts object.
  const std::string text = *canonicalEnvelopeText(*env);
  KeyVerdicts verdicts([&](const crypto::SignatureVerifier& verifier) { return verifyDsseEnvelope(text, verifier); });
  auto freshVerifier = [](const testpki::Key& k) {
    // A fresh key object each time, read from its DER: equal keys are found by their bytes.
    const auto der = testpki::publicKeyOf(k).spkiDer();
    return *crypto::SignatureVerifier::forKey(*crypto::PublicKey::fromDer(der));
  };
  // Twenty rounds with two keys ask forty times but may run the callback only twice. Failures are
  // remembered too, and must still carry their message when given again.
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(verdicts.verify(freshVerifier(key)));
    auto wrong = verdicts.verify(freshVerifier(other));
    ASSERT_FALSE(wrong);
    EXPECT_FALSE(wrong.error().message().empty());
  }
  EXPECT_EQ(verdicts.checksMade(), 2u);
}

// The layout is fixed: payload, payloadType, signatures, without spaces. Quotes and backslashes
// are escaped, while the line feed, the 0x01 byte, the accented letter and "<" go out as they are.
TEST(Dsse, CanonicalEnvelopeText) {
  DsseEnvelope env;
  env.payload = "cGF5";
  env.payloadType = "a\"b\\c\nd\x01\u00e9<";
  EXPECT_EQ(*canonicalEnvelopeText(env),
            "{\"payload\":\"cGF5\",\"payloadType\":\"a\\\"b\\\\c\nd\x01\u00e9<\","
            "\"signatures\":null}");
  // A list that exists but is empty is written as [], distinct from the null of an unset one.
  env.signatures.emplace();
  EXPECT_EQ(*canonicalEnvelopeText(env),
            "{\"payload\":\"cGF5\",\"payloadType\":\"a\\\"b\\\\c\nd\x01\u00e9<\","
            "\"signatures\":[]}");
  // Signatures keep their order, and empty strings are written out rather than left out.
  env.signatures->push_back({"k\"", "s"});
  env.signatures->push_back({"", ""});
  env.payloadType = "";
  EXPECT_EQ(*canonicalEnvelopeText(env),
            "{\"payload\":\"cGF5\",\"payloadType\":\"\",\"signatures\":[{\"keyid\":\"k\\\"\",\"sig\":\"s\"},"
            "{\"keyid\":\"\",\"sig\":\"\"}]}");
}

// The canonical text writes control characters raw, so an envelope that
// carries one (as a JSON escape in the file) never passes, even when the
// signature over its fields is valid.
TEST(Dsse, ControlCharacterInCanonicalTextFails) {
  const auto key = testpki::makeEcKey();
  const auto verifier = verifierOf(key);
  for (std::string type : {std::string("text/plain\n"), std::string("a\tb"), std::string("x\x1f")}) {
    auto env = EnvelopeFromBytes(asBytes(testpki::envelopeJson(type, kPayload, {{key}})));
    ASSERT_TRUE(env.has_value());
    // Shows that the signature holds over the parsed fields, so the failure below can only come
    // from the text form.
    ASSERT_TRUE(verifyDsseSignatures(*env, verifier).has_value());
    auto text = canonicalEnvelopeText(*env);
    ASSERT_TRUE(text.has_value());
    // JSON forbids raw bytes below 0x20 inside a string, so the text does not parse back.
    EXPECT_FALSE(verifyDsseEnvelope(*text, verifier).has_value()) << type;
  }
  // An ordinary type survives the same round trip, so the round trip alone is not what fails.
  auto env = EnvelopeFromBytes(asBytes(testpki::envelopeJson(kType, kPayload, {{key}})));
  EXPECT_TRUE(verifyDsseEnvelope(*canonicalEnvelopeText(*env), verifier).has_value());
}

// The check the signature search runs stands in for the check on the
// canonical text: both pass or fail alike, for every kind of text field,
// whatever the field holds.
TEST(Dsse, CanonicalCheckAgreesWithTheCanonicalText) {
  const auto key = testpki::makeEcKey();
  const auto verifier = verifierOf(key);
  auto good = EnvelopeFromBytes(asBytes(testpki::envelopeJson(kType, kPayload, {{key}})));
  ASSERT_TRUE(good.has_value());
  const std::string urlSafe = base64::encode(asBytes("\xfb\xff"));  // "+/8=" in the standard alphabet
  // Many rows break the signature as well, but the line feed in the payload does not: base64
  // decoding ignores it, and only the raw control character makes the text fail. The shortcut has
  // to notice such characters itself. The "URL-safe payload" and "another payload" rows decode to
  // the same two bytes, 0xfb 0xff, which are not the signed payload.
  std::vector<std::pair<std::string, std::function<void(DsseEnvelope&)>>> cases = {
      {"as signed", [](DsseEnvelope&) {}},
      {"line feed in the type", [](DsseEnvelope& e) { e.payloadType += "\n"; }},
      {"NUL in the type", [](DsseEnvelope& e) { e.payloadType += std::string(1, '\0'); }},
      {"DEL in the type", [](DsseEnvelope& e) { e.payloadType += "\x7f"; }},
      {"invalid UTF-8 in the type", [](DsseEnvelope& e) { e.payloadType += "\xff"; }},
      {"line feed in the payload", [](DsseEnvelope& e) { e.payload = std::string(e.payload) + "\n"; }},
      {"carriage return in the keyid", [](DsseEnvelope& e) { e.signatures->front().keyid = "\r"; }},
      {"tab in the sig", [](DsseEnvelope& e) { e.signatures->front().sig += "\t"; }},
      {"overlong form in the sig", [](DsseEnvelope& e) { e.signatures->front().sig += "\xc0\xaf"; }},
      {"escape in a second keyid",
       [](DsseEnvelope& e) {
         // The first signature stays valid, so the raw 0x1b in this second keyid is the sole
         // reason for failure.
         e.signatures->push_back({"\x1b", e.signatures->front().sig});
       }},
      {"no signatures", [](DsseEnvelope& e) { e.signatures.reset(); }},
      {"empty signature list", [](DsseEnvelope& e) { e.signatures->clear(); }},
      {"payload not base64", [](DsseEnvelope& e) { e.payload = std::string(e.payload) + "!"; }},
      {"URL-safe payload", [&](DsseEnvelope& e) { e.payload = "-_8="; }},
      {"another payload", [&](DsseEnvelope& e) { e.payload = urlSafe; }},
      {"unicode in the type", [](DsseEnvelope& e) { e.payloadType = "\u00e9\U0001F600"; }},
  };
  for (const auto& [name, change] : cases) {
    DsseEnvelope env = *good;
    change(env);
    auto text = canonicalEnvelopeText(env);
    ASSERT_TRUE(text.has_value()) << name;
    const bool viaText = verifyDsseEnvelope(*text, verifier).has_value();
    // Anchors the comparison: without one row known to pass, two checks that reject everything
    // would agree as well.
    if (name == "as signed") {
      EXPECT_TRUE(viaText);
    }
    EXPECT_EQ(CanonicalEnvelopeCheck(env).verify(verifier).has_value(), viaText) << name;
    // An unrelated key has to fail in each row, whatever the fields hold.
    EXPECT_EQ(CanonicalEnvelopeCheck(env).verify(verifierOf(testpki::makeEcKey())).has_value(), false) << name;
  }
}

// The encoding made with the payload decoded in place is the one made from
// the payload decoded apart, for payloads whose length has fewer digits
// than the longest the text could hold.
TEST(Dsse, EnvelopePaeDecodesInPlace) {
  // Sizes 0 to 3 go through the padding forms, and 9 to 10 is where the length prefix gains a
  // digit. Payloads of 74 and 75 bytes have two-digit lengths while their base64 has 100
  // characters, so a prefix sized from the text would be too wide.
  for (size_t n : {0, 1, 2, 3, 7, 8, 9, 10, 74, 75, 76, 1000}) {
    std::string payload(n, 'x');
    DsseEnvelope env;
    env.payloadType = kType;
    std::string encoded = base64::encode(asBytes(payload));
    // The 1000 bytes encode to 1336 characters, 1338 with the break, yet the prefix must still say
    // 1000. Position 8 lies between two groups of four.
    if (n == 1000) encoded.insert(8, "\r\n");  // line breaks count for nothing
    env.payload = encoded;
    auto pae = envelopePae(env);
    ASSERT_TRUE(pae.has_value()) << n;
    EXPECT_EQ(*pae, dssePae(kType, asBytes(payload))) << n;
  }
  DsseEnvelope env;
  env.payload = "-_8=";
  EXPECT_EQ(*envelopePae(env), dssePae("", Bytes{0xfb, 0xff}));
  // Without its "=" the same text is refused, so the URL-safe alphabet does not make padding
  // optional.
  env.payload = "-_8";
  EXPECT_FALSE(envelopePae(env).has_value());
}

}  // namespace
}  // namespace quillet
