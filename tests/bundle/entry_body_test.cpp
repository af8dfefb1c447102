/*
 * Checks that a log entry's body is accepted with the bundle it was logged for and refused once
 * either is altered, using stored real bundles. Each case loads its bundle anew, lets its edit
 * change the bundle or a copy of the first entry, and passes both to checkEntryBody. The unedited
 * pair must pass; a broken one must fail with the message that names the broken part.
 */
#include "pkg/provenance/bundle/entry_body.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pkg/provenance/codec/base64.h"
#include "tests/support/files.h"

namespace quillet::bundle {
namespace {

using quillet::testing::readVector;

Bundle realBundle(const std::string& folder) {
  const std::string text = readVector("bundles/" + folder + "/bundle.sigstore.json");
  auto recognised = recogniseBundle(asBytes(text));
  EXPECT_TRUE(recognised.has_value() && recognised->has_value()) << folder;
  auto bundle = readBundle(**recognised);
  EXPECT_TRUE(bundle.has_value()) << folder << ": " << bundle.error().message();
  return std::move(*bundle);
}

// The logged body of another kind, from a real entry.
std::string hashedrekordBody() {
  // The entry is the value of the answer's first member, so the member's name need not be known
  // here.
  const auto answer = nlohmann::json::parse(readVector("rekor-entries/27246492-hashedrekord.json"));
  return answer.begin().value().at("body").get<std::string>();
}

struct BodyCase {
  const char* name;
  std::function<void(Bundle&, Entry&)> edit;
  std::string error;  // "" when the body binds the bundle
};

// The real entries of the two kinds the conformance suite logs for DSSE
// envelopes, each bound to its bundle, and every part of the binding broken.
TEST(EntryBody, RealEntriesBindTheirBundleAndNothingElse) {
  const auto otherCertificate = *crypto::Certificate::allFromPem(readVector("trust/fulcio_intermediate_v1.crt.pem"));
  // An entry holds its body twice, as base64 text and decoded; both are replaced together so that
  // they keep agreeing.
  auto setBody = [](Entry& e, const std::string& base64Body) {
    e.canonicalizedBody = base64Body;
    e.body = *base64::decode(base64Body);
  };
  for (const auto& [folder, kind, keyMember] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"happy-path-intoto-in-dsse-v3", "dsse 0.0.1", "verifier"},
           {"intoto-with-custom-trust-root", "intoto 0.0.2", "publicKey"}}) {
    // Built per folder because the expected texts depend on it: for "dsse 0.0.1" the version case
    // expects "kindVersion dsse 0.0.9 disagrees with the logged body's dsse 0.0.1".
    const std::vector<BodyCase> cases = {
        {"as logged", [](Bundle&, Entry&) {}, ""},
        {"another payload", [](Bundle& b, Entry&) { b.envelope.payload = json::Text(base64::encode(asBytes("{}"))); },
         "log entry body: payloadHash is not the SHA-256 of the envelope's payload"},
        {"another signature",
         [](Bundle& b, Entry&) { (*b.envelope.signatures)[0].sig = base64::encode(asBytes("another")); },
         "log entry body: signatures are not the envelope's"},
        {"a second signature",
         [](Bundle& b, Entry&) {
           // The first signature still matches, so the case is refused only if the added one is
           // noticed too.
           b.envelope.signatures->push_back({"", "c2ln"});
         },
         "log entry body: signatures are not the envelope's"},
        {"another certificate", [&](Bundle& b, Entry&) { b.certificate = otherCertificate.front(); },
         "log entry body: " + keyMember + " is not the bundle's certificate"},
        {"kindVersion of another version", [](Bundle&, Entry& e) { e.version = "0.0.9"; },
         "kindVersion " + kind.substr(0, kind.find(' ')) + " 0.0.9 disagrees with the logged body's " + kind},
        {"body of another kind",
         [&](Bundle&, Entry& e) {
           // Kind and version move along with the body, so that the unsupported kind is reported
           // and not a disagreement as in the case before.
           setBody(e, hashedrekordBody());
           e.kind = "hashedrekord";
           e.version = "0.0.1";
         },
         "unsupported tlog entry kind hashedrekord 0.0.1"},
        {"body that is no JSON", [&](Bundle&, Entry& e) { setBody(e, base64::encode(asBytes("{"))); },
         "log entry body: invalid JSON: "},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(folder + ": " + c.name);
      Bundle bundle = realBundle(folder);
      // A copy: edits to the entry do not reach bundle.entries, and checkEntryBody sees them
      // through its first argument.
      Entry entry = bundle.entries.at(0);
      c.edit(bundle, entry);
      const auto st = checkEntryBody(entry, bundle);
      if (c.error.empty()) {
        EXPECT_TRUE(st.has_value()) << st.error().message();
        continue;
      }
      ASSERT_FALSE(st.has_value());
      // Only the start is compared, since the parser's own wording may follow "invalid JSON: ".
      EXPECT_TRUE(st.error().message().starts_with(c.error)) << st.error().message();
    }
  }
}

}  // namespace
}  // namespace quillet::bundle
