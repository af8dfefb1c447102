// Bundles of the log's second generation, made by the test log of that
// generation and a test timestamp authority: one that verifies, and each
// fault that must fail its entry, with its reason.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pkg/provenance/bundle/verification.h"
#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/dsse.h"
#include "pkg/provenance/errors/sentinels.h"
#include "pkg/provenance/trust/timestamp_trust.h"
#include "tests/support/bundle_maker.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_tsa.h"
#include "tests/support/tiled_log.h"

namespace quillet::bundle {
namespace {

using nlohmann::ordered_json;

// The payload holds nothing but a statement type. The cases that pass show that signature, log and
// timestamp checks need no subject or predicate; claims about the artifact are not judged here.
constexpr std::string_view kType = "application/vnd.in-toto+json";
constexpr std::string_view kPayload = R"({"_type":"https://in-toto.io/Statement/v0.1"})";

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// What a case may change before the bundle is made.
struct Fixture {
  // Gets the shared PAE digest, payload digest and signature, and returns the entry body to log.
  // Left empty, run() logs a hashedrekord body over the PAE digest, the signature and the leaf
  // certificate. A body made here is logged normally, so its inclusion proof and checkpoint still
  // hold and only the body's content can fail.
  std::function<std::string(const Bytes& paeDigest, const Bytes& payloadDigest, const Bytes& sig)> body{};
  // Left empty, the bundle still carries a timestamp list, with nothing in it.
  std::vector<Bytes> stamps{};
  // Both windows default to starting at 0 with no end, so a case that sets one of them tests that
  // window alone.
  trust::ValidityWindow logWindow{0, std::nullopt};
  trust::ValidityWindow tsaWindow{0, std::nullopt};
  // When false, neither the log nor the timestamp authority is put into the trust material.
  bool trustedRoot = true;
  // Runs last, on the finished JSON. Nothing is signed or hashed again afterwards, so an edit to
  // the checkpoint or proof leaves it at odds with what the log made. The default does nothing but
  // must be callable, because run() calls it unconditionally.
  std::function<void(ordered_json&)> edit = [](ordered_json&) {};
};

// Keeps one certificate, envelope and signature for the whole suite, while run() builds a new log,
// bundle and trust set for each case. Cases therefore differ only by their Fixture, and no case
// can see another's log.
class SecondGeneration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_ = new Shared;
    // The order matters: the leaf comes first because its key signs the envelope, and the
    // signature and digests then derive from that envelope and its payload.
    s_->leaf = s_->ca.issue({.scts = {{.log = &s_->ct}}});
    s_->envelope = testpki::envelopeJson(kType, kPayload, {{s_->leaf.key}});
    const auto env = nlohmann::json::parse(s_->envelope);
    // The signature is read back from the envelope rather than made again, so that log bodies and
    // timestamps refer to exactly the bytes the bundle carries.
    s_->sig = *base64::decode(env["signatures"][0]["sig"].get<std::string>());
    // DSSE signs the PAE, which binds the payload type to the payload, and not the bare payload.
    // Both digests are kept because the hashedrekord body needs the first and the dsse body the
    // second.
    const auto pae = internal::dssePae(kType, asBytes(kPayload));
    const auto d = crypto::sha256(pae);
    s_->paeDigest = Bytes(d.begin(), d.end());
    const auto p = crypto::sha256(asBytes(kPayload));
    s_->payloadDigest = Bytes(p.begin(), p.end());
  }
  static void TearDownTestSuite() { delete s_; }

  struct Shared {
    testpki::TestCa ca = testpki::TestCa::make();
    testpki::CtLog ct = testpki::CtLog::make();
    testtsa::TestTsa tsa = testtsa::TestTsa::make();
    // Never listed among the trusted authorities: its tokens are well formed but come from a
    // stranger.
    testtsa::TestTsa otherTsa = testtsa::TestTsa::make({.name = "quillet-other-tsa"});
    // A placeholder from a throwaway CA, there only so that Shared can be constructed;
    // SetUpTestSuite replaces it before any test runs.
    testpki::IssuedLeaf leaf{testpki::TestCa::make().root(), nullptr};
    std::string envelope;
    Bytes sig, paeDigest, payloadDigest;
  };
  static Shared* s_;

  // One minute after the certificate's NotBefore, the signing time of every case that does not
  // choose its own.
  static std::int64_t at() { return s_->leaf.cert.notBefore() + 60; }
  // Stamps the raw signature bytes, not the payload or the envelope; that is what the imprint is
  // compared with.
  static Bytes stamp(std::int64_t t = at()) { return s_->tsa.stamp(s_->sig, t); }

  // Verifies the bundle `setup` makes; gives the debug account's text.
  static std::string run(const Fixture& setup, bool& passed) {
    // The entry under test is logged between two fillers, so it has index 1 in a tree of size 3.
    // Its inclusion proof is then not empty, index 0 is a real but wrong position, and the
    // checkpoint's size line reads 3; several cases rely on these numbers.
    auto log = testing::TiledLog::make();
    log.add(testing::hashedrekordV002Body(Bytes(32, 1), Bytes{1}, s_->leaf.cert));
    const std::string body = setup.body ? setup.body(s_->paeDigest, s_->payloadDigest, s_->sig)
                                        : testing::hashedrekordV002Body(s_->paeDigest, s_->sig, s_->leaf.cert);
    const auto index = log.add(body);
    log.add(testing::hashedrekordV002Body(Bytes(32, 2), Bytes{2}, s_->leaf.cert));
    ordered_json bundle =
        testing::bundleJson(testing::kBundleV03, s_->envelope, {s_->leaf.cert}, {log.bundleEntry(index)});
    // Made an array explicitly: a default-constructed value would be written as null when there
    // are no stamps.
    ordered_json stamps = ordered_json::array();
    for (const Bytes& st : setup.stamps) stamps.push_back({{"signedTimestamp", base64::encode(st)}});
    bundle["verificationMaterial"]["timestampVerificationData"] = {{"rfc3161Timestamps", stamps}};
    setup.edit(bundle);

    auto tt = std::make_shared<trust::TimestampTrust>();
    tt->fromTrustedRoot = setup.trustedRoot;
    if (setup.trustedRoot) {
      // Log and authority are trusted only through this object, each with the window the case
      // chose.
      tt->secondGenerationLogs = {
          {log.baseUrl(), "", "PKIX_ED25519", testpki::publicKeyOf(log.key()), setup.logWindow, log.keyId()}};
      tt->timestampAuthorities = {{{}, "", {s_->tsa.leaf(), s_->tsa.root()}, setup.tsaWindow}};
    }
    // The first-generation log keys are given as an error, so a pass here cannot rest on them.
    auto trust = trust::TrustSources::given(fail("no first-generation log"), s_->ca.roots(), s_->ct.trusted(), tt);
    const std::string text = bundle.dump();
    auto recognised = recogniseBundle(asBytes(text));
    EXPECT_TRUE(recognised.has_value() && recognised->has_value());
    ::testing::internal::CaptureStderr();
    // The debug account is switched on because the returned error is the same for every fault;
    // only this text tells which check refused the entry.
    const auto r = verifyBundleSignature(**recognised, trust, sys::DebugAccount(true));
    const std::string err = ::testing::internal::GetCapturedStderr();
    passed = r.has_value();
    if (!passed) {
      // Whatever the fault, the caller must see the one sentinel error.
      EXPECT_TRUE(is(r.error(), ErrorNoValidRekorEntries)) << r.error().message();
    }
    return err;
  }
};
SecondGeneration::Shared* SecondGeneration::s_ = nullptr;

// Replaces the first match only. It throws when there is none, so a case whose edit would change
// nothing fails instead of testing an intact bundle.
std::string replaceIn(std::string text, std::string_view from, std::string_view to) {
  const size_t i = text.find(from);
  if (i == std::string::npos) throw std::runtime_error("nothing to replace");
  return text.replace(i, from.size(), to);
}

// Edits the checkpoint text of the one entry.
std::function<void(ordered_json&)> checkpointEdit(std::function<std::string(std::string)> f) {
  // f is captured by value because the returned function outlives this call. The reference cp
  // makes the assignment write into the bundle itself.
  return [f](ordered_json& b) {
    auto& cp = b["verificationMaterial"]["tlogEntries"][0]["inclusionProof"]["checkpoint"]["envelope"];
    cp = f(cp.get<std::string>());
  };
}

TEST_F(SecondGeneration, VerifiesWithItsTimestampsAndEachFaultFailsTheEntry) {
  const auto& cert = s_->leaf.cert;
  const Bytes good = stamp();
  // Returns the first signature line of a checkpoint with its newline; the log's own line comes
  // first and the witness's after it. For "a\n\nL\nW\n" the blank line is found at 1, start is 3,
  // and the result is "L\n".
  const auto logLine = [](const std::string& cp) {
    const size_t start = cp.find("\n\n") + 2;
    return cp.substr(start, cp.find('\n', start) + 1 - start);
  };
  struct Case {
    const char* name;
    Fixture setup;
    std::string want;  // "" passes; else the start of the entry's reason
  };
  // Time limits are inclusive: a genTime equal to NotBefore, NotAfter or the end of the log's
  // window passes, and one second beyond fails. The reasons also fix the order of checks. An
  // edited origin breaks the checkpoint's signature too, yet is reported as the origin, while an
  // edited size shows up only as a missing signature by the log. One bad timestamp fails the entry
  // even beside a good one.
  std::vector<Case> cases = {
      {"as made", {.stamps = {good}}, ""},
      {"two timestamps", {.stamps = {good, stamp(at() + 5)}}, ""},
      {"timestamp at the certificate's NotBefore", {.stamps = {stamp(cert.notBefore())}}, ""},
      {"timestamp at the certificate's NotAfter", {.stamps = {stamp(cert.notAfter())}}, ""},
      {"log window ends at genTime", {.stamps = {good}, .logWindow = {0, at()}}, ""},
      {"kind dsse 0.0.2",
       {.body = [&](const Bytes&, const Bytes& payloadDigest,
                    const Bytes& sig) { return testing::dsseV002Body(payloadDigest, {sig}, cert); },
        .stamps = {good}},
       ""},
      {"checkpoint origin",
       {.stamps = {good}, .edit = checkpointEdit([](std::string cp) { return "x" + cp; })},
       "checkpoint origin x"},
      {"checkpoint size",
       {.stamps = {good}, .edit = checkpointEdit([](std::string cp) { return replaceIn(cp, "\n3\n", "\n4\n"); })},
       "checkpoint has no signature by the log"},
      {"checkpoint root",
       {.stamps = {good}, .edit = checkpointEdit([](std::string cp) {
                            // Finds the third line, the root hash, by skipping two newlines: in
                            // "log\n3\nAbc=" they are at 3 and 5, so r is 6.
                            const size_t r = cp.find('\n', cp.find('\n') + 1) + 1;
                            // Swapping A and B guarantees a change whatever the character was, and
                            // keeps the text valid base64 of the same length.
                            cp[r] = cp[r] == 'A' ? 'B' : 'A';
                            return cp;
                          })},
       "checkpoint"},
      {"only the witness's cosignature",
       {.stamps = {good}, .edit = checkpointEdit([&](std::string cp) { return replaceIn(cp, logLine(cp), ""); })},
       "checkpoint has no signature by the log"},
      {"key hint",
       {.stamps = {good}, .edit = checkpointEdit([&](std::string cp) {
                            const std::string line = logLine(cp);
                            std::string other = line;
                            // The base64 part follows the line's last space and begins with the
                            // key hint, so changing its first character alters the hint and leaves
                            // the signature bytes alone. A to B, for example, turns a first hint
                            // byte of 0x00 into 0x04.
                            const size_t b64 = other.rfind(' ') + 1;
                            other[b64] = other[b64] == 'A' ? 'B' : 'A';
                            return replaceIn(cp, line, other);
                          })},
       "checkpoint has no signature by the log"},
      {"proof hash",
       {.stamps = {good},
        .edit =
            [](ordered_json& b) {
              auto& h = b["verificationMaterial"]["tlogEntries"][0]["inclusionProof"]["hashes"][0];
              Bytes raw = *base64::decode(h.get<std::string>());
              // Flipping one bit keeps the hash's length, so the failure comes from recomputing
              // the root and not from decoding.
              raw[0] ^= 1;
              h = base64::encode(raw);
            }},
       "root hash mismatch"},
      {"top-level index",
       {.stamps = {good},
        .edit = [](ordered_json& b) { b["verificationMaterial"]["tlogEntries"][0]["logIndex"] = "0"; }},
       "root hash mismatch"},
      {"digest over the payload, not the PAE",
       {.body = [&](const Bytes&, const Bytes& payloadDigest,
                    const Bytes& sig) { return testing::hashedrekordV002Body(payloadDigest, sig, cert); },
        .stamps = {good}},
       "log entry body: data is not the SHA-256 of the envelope's PAE"},
      {"another signature in the body",
       {.body = [&](const Bytes& pae, const Bytes&,
                    const Bytes&) { return testing::hashedrekordV002Body(pae, bytesOf("another"), cert); },
        .stamps = {good}},
       "log entry body: signatures are not the envelope's"},
      {"another verifier in the body",
       {.body = [&](const Bytes& pae, const Bytes&,
                    const Bytes& sig) { return testing::hashedrekordV002Body(pae, sig, s_->ca.issue({}).cert); },
        .stamps = {good}},
       "log entry body: verifier is not the bundle's certificate"},
      {"timestamp imprint",
       {.stamps = {s_->tsa.stamp(bytesOf("another"), at())}},
       "timestamp imprint does not match the signature"},
      {"genTime a second after the certificate's NotAfter",
       {.stamps = {stamp(cert.notAfter() + 1)}},
       "timestamp outside the certificate's validity"},
      {"genTime a second before the certificate's NotBefore",
       {.stamps = {stamp(cert.notBefore() - 1)}},
       "timestamp outside the certificate's validity"},
      {"TSA outside its window",
       {.stamps = {good}, .tsaWindow = {at() + 1, std::nullopt}},
       "timestamp authority not trusted at "},
      {"untrusted TSA with its certificate inside",
       {.stamps = {s_->otherTsa.stamp(s_->sig, at())}},
       "timestamp authority not trusted at "},
      {"one of two timestamps bad",
       {.stamps = {good, s_->tsa.stamp(bytesOf("another"), at())}},
       "timestamp imprint does not match the signature"},
      {"no timestamp", {}, "no verified timestamp"},
      {"log window ends before genTime",
       {.stamps = {good}, .logWindow = {0, at() - 1}},
       "the log's key was not valid at the entry's time"},
      {"no trusted root", {.stamps = {good}, .trustedRoot = false}, "no trusted timestamp authority"},
      {"unknown version of the kind",
       {.body =
            [&](const Bytes& pae, const Bytes&, const Bytes& sig) {
              return replaceIn(testing::hashedrekordV002Body(pae, sig, cert), "0.0.2", "0.0.3");
            },
        .stamps = {good}},
       "unsupported tlog entry kind hashedrekord 0.0.3"},
  };
  for (const auto& c : cases) {
    // Names the case in failures raised inside run() as well.
    SCOPED_TRACE(c.name);
    bool passed = false;
    const std::string err = run(c.setup, passed);
    if (c.want.empty()) {
      EXPECT_TRUE(passed) << err;
      // The 1 is the entry's index between the two fillers.
      EXPECT_TRUE(err.ends_with("Verified against tlog entry 1\n")) << err;
    } else {
      EXPECT_FALSE(passed);
      // Cuts at the first ": " only, so a reason with a colon of its own stays whole: "**Debug**
      // entry 1: log entry body: data..." leaves "log entry body: data...".
      const std::string reason = err.substr(err.find(": ") + 2);
      EXPECT_TRUE(err.starts_with("**Debug** entry ")) << err;
      EXPECT_TRUE(reason.starts_with(c.want)) << err;
    }
  }
}

}  // namespace
}  // namespace quillet::bundle
