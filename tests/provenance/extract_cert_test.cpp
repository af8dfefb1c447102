/*
 * Checks the path from a transparency log entry to the single certificate inside it: the body is
 * decoded from base64, parsed as JSON, judged by kind and version, then by its fields, its
 * envelope signature and its certificate count. The fixture issues a leaf and signs an envelope
 * with the leaf's key, so its unmodified entry passes and a failure row needs to break just one
 * thing. The last test runs on stored log entries and a stored certificate.
 */
#include "pkg/provenance/extract_cert.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "pkg/provenance/codec/base64.h"
#include "tests/support/files.h"
#include "tests/support/test_pki.h"

namespace quillet {
namespace {

using quillet::testing::readVector;

constexpr std::string_view kType = "application/vnd.in-toto+json";
constexpr std::string_view kPayload = R"({"_type":"https://in-toto.io/Statement/v0.1"})";

// Takes a JSON value rather than a string, so that tests can also supply a number or null as the
// body.
tlog::LogEntry entryWithBody(nlohmann::json body) {
  tlog::LogEntry e;
  e.body = std::move(body);
  return e;
}

// A body from a proposed entry written as JSON text.
tlog::LogEntry entryFromJson(const nlohmann::json& proposed) {
  return entryWithBody(base64::encode(asBytes(proposed.dump())));
}

// Undoes entryFromJson, so a test can alter one member of a good body and encode it again. The
// body must be base64 of valid JSON, since the decoding result is used unchecked.
nlohmann::json proposed(const tlog::LogEntry& e) {
  return nlohmann::json::parse(toText(*base64::decode(e.body.get<std::string>())));
}

class ExtractCert : public ::testing::Test {
 protected:
  // The order matters: the CA issues the leaf, and the leaf's key signs the envelope.
  void SetUp() override {
    ca_ = std::make_unique<testpki::TestCa>(testpki::TestCa::make());
    leaf_ = std::make_unique<testpki::IssuedLeaf>(ca_->issue({}));
    envelope_ = testpki::envelopeJson(kType, kPayload, {{leaf_->key}});
  }
  // The certificate's PEM text goes where the entry keeps its public key, and the envelope
  // verifies with the key in that certificate.
  tlog::LogEntry good() const { return entryWithBody(testpki::intotoEntryBody(leaf_->pem(), envelope_)); }
  std::unique_ptr<testpki::TestCa> ca_;
  std::unique_ptr<testpki::IssuedLeaf> leaf_;
  std::string envelope_;
};

TEST_F(ExtractCert, ReturnsTheOneCertificate) {
  auto cert = extractCert(good());
  ASSERT_TRUE(cert.has_value()) << cert.error().message();
  // Comparing the DER bytes demands the very same certificate, not just one with equal names.
  EXPECT_EQ(cert->der(), leaf_->cert.der());

  // Without an envelope nothing is verified.
  cert = extractCert(entryWithBody(testpki::intotoEntryBody(leaf_->pem(), "")));
  ASSERT_TRUE(cert.has_value()) << cert.error().message();
  // The entry's signature is checked whatever its key ID says.
  const std::string otherId = testpki::envelopeJson(kType, kPayload, {{leaf_->key, "SHA256:other"}});
  // The other ID would hide this signature under the default matching of verifyDsseSignatures, so
  // success means that key IDs are not used to skip here.
  EXPECT_TRUE(extractCert(entryWithBody(testpki::intotoEntryBody(leaf_->pem(), otherId))).has_value());
}

TEST_F(ExtractCert, Failures) {
  const auto other = testpki::makeEcKey();
  const std::string leafPem = leaf_->pem();
  // Hands the callback the whole proposed entry, not only its spec. Each call starts from a fresh
  // good entry, so changes do not add up between rows.
  auto withSpec = [&](const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json p = proposed(good());
    change(p);
    return entryFromJson(p);
  };
  // One more than the ten certificates the parser accepts. Two certificates stay within that limit
  // and fail later, at the rule that there be exactly one, with a different message.
  std::vector<crypto::Certificate> eleven(11, leaf_->cert);
  struct Case {
    const char* name;
    tlog::LogEntry entry;
    std::string wantMessage;  // the whole message; empty: OpenSSL's own text
  };
  // A null or empty kind counts as missing, while a number is a type error. A known kind or
  // version that is not handled gives "unexpected tlog entry type" even though the spec below it
  // is still a good intoto one. In "not base64!" the decoder stops at the space, byte 3. The
  // public key row carries the leaf's own key, so its envelope verifies and the failure comes only
  // when a certificate is wanted.
  const Case cases[] = {
      {"body is a number", entryWithBody(5), "log entry body is not a JSON string"},
      {"body is null", entryWithBody(nullptr), "log entry body is not a JSON string"},
      {"body not base64", entryWithBody("not base64!"),
       "decoding the log entry body: illegal base64 data at input byte 3"},
      {"body not JSON", entryWithBody(base64::encode(asBytes("{"))),
       "log entry body: invalid JSON: parse error at line 1, column 2: syntax error while parsing object key - "
       "unexpected end of input; expected string literal"},
      {"kind hashedrekord", withSpec([](auto& p) { p["kind"] = "hashedrekord"; }), "unexpected tlog entry type"},
      {"intoto 0.0.2", withSpec([](auto& p) { p["apiVersion"] = "0.0.2"; }), "unexpected tlog entry type"},
      {"intoto without version", withSpec([](auto& p) { p.erase("apiVersion"); }), "unexpected tlog entry type"},
      {"unknown kind", withSpec([](auto& p) { p["kind"] = "rpm"; }), "proposed entry: unknown kind rpm"},
      {"empty kind", withSpec([](auto& p) { p["kind"] = ""; }), "proposed entry: kind is required"},
      {"kind not text", withSpec([](auto& p) { p["kind"] = 1; }), "proposed entry: kind is not a string"},
      {"kind null", withSpec([](auto& p) { p["kind"] = nullptr; }), "proposed entry: kind is required"},
      {"apiVersion not text", withSpec([](auto& p) { p["apiVersion"] = 1; }),
       "proposed entry: apiVersion is not a string"},
      {"spec not an object", withSpec([](auto& p) { p["spec"] = "x"; }), "intoto entry: spec is required"},
      {"no content", withSpec([](auto& p) { p["spec"].erase("content"); }), "intoto entry: content is required"},
      {"hash not an object", withSpec([](auto& p) { p["spec"]["content"]["hash"] = "sha256"; }),
       "intoto entry: hash is not an object"},
      {"hash algorithm not text", withSpec([](auto& p) { p["spec"]["content"]["hash"]["algorithm"] = 1; }),
       "intoto entry: hash: algorithm is not a string"},
      {"hash of another algorithm", withSpec([](auto& p) { p["spec"]["content"]["hash"]["algorithm"] = "sha512"; }),
       "intoto entry: hash: algorithm must be sha256"},
      {"payload hash without value", withSpec([](auto& p) { p["spec"]["content"]["payloadHash"].erase("value"); }),
       "intoto entry: payloadHash: value is required"},
      {"envelope not text", withSpec([](auto& p) { p["spec"]["content"]["envelope"] = nlohmann::json::object(); }),
       "intoto entry: envelope is not a string"},
      {"no publicKey", withSpec([](auto& p) { p["spec"].erase("publicKey"); }), "intoto entry: publicKey is required"},
      {"publicKey not text", withSpec([](auto& p) { p["spec"]["publicKey"] = true; }),
       "intoto entry: publicKey is not a string"},
      {"envelope signed by another key",
       entryWithBody(testpki::intotoEntryBody(leafPem, testpki::envelopeJson(kType, kPayload, {{other}}))),
       "intoto entry: envelope: no signature of the envelope verifies"},
      {"envelope without signatures",
       entryWithBody(testpki::intotoEntryBody(leafPem, testpki::envelopeJson(kType, kPayload, {}))),
       "intoto entry: envelope: no signatures found in the envelope"},
      {"two certificates",
       entryWithBody(testpki::intotoEntryBody(leafPem + testpki::certPem(ca_->intermediate()), envelope_)),
       "unexpected number of cert pem tlog entry"},
      {"eleven certificates", entryWithBody(testpki::intotoEntryBody(testpki::certsPem(eleven), envelope_)),
       "intoto entry: publicKey holds neither a public key nor up to ten certificates"},
      {"a public key", entryWithBody(testpki::intotoEntryBody(testpki::publicKeyPem(leaf_->key), envelope_)), ""},
      {"text after the certificate", entryWithBody(testpki::intotoEntryBody(leafPem + "junk", envelope_)),
       "intoto entry: publicKey holds neither a public key nor up to ten certificates"},
  };
  for (const Case& c : cases) {
    auto cert = extractCert(c.entry);
    ASSERT_FALSE(cert.has_value()) << c.name;
    // With an empty expectation the row demands failure alone and leaves the wording open.
    if (!c.wantMessage.empty()) {
      EXPECT_EQ(cert.error().message(), c.wantMessage) << c.name;
    }
  }
}

TEST(ExtractCertReal, RealEntries) {
  struct Case {
    const char* file;
    // False still means failure, but with some other message: the dsse entry is refused for a
    // different reason than the two with a recognized kind.
    bool wantUnexpectedType;
  };
  for (const Case c :
       {Case{"rekor-entries/27246492-hashedrekord.json", true}, Case{"rekor-entries/27244980-intoto-0.0.2.json", true},
        Case{"rekor-entries/27246114-dsse.json", false}}) {
    const auto doc = nlohmann::json::parse(readVector(c.file));
    // The stored document is an object keyed by entry, so the first value, not the document
    // itself, holds the body.
    auto cert = extractCert(entryWithBody(doc.begin().value()["body"]));
    ASSERT_FALSE(cert.has_value()) << c.file;
    EXPECT_EQ(cert.error().message() == "unexpected tlog entry type", c.wantUnexpectedType)
        << c.file << ": " << cert.error().message();
  }
  // An intoto 0.0.1 body around a real certificate.
  const std::string pem = readVector("fulcio-chain/27244980-intoto-0.0.2.leaf.pem");
  // Only the certificate is taken from the stored data. The envelope is left empty, so no
  // signature has to match its key.
  auto cert = extractCert(entryWithBody(testpki::intotoEntryBody(pem, "")));
  ASSERT_TRUE(cert.has_value()) << cert.error().message();
  // The expected start of validity ties the result to that stored certificate.
  EXPECT_EQ(cert->notBefore(), 1689176077);
}

}  // namespace
}  // namespace quillet
