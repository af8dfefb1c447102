// The shipped quillet binary against bundles of the log's second generation:
// entries with no signed entry timestamp and no integrated time, whose time
// comes from the timestamp authority's tokens, the log and the authority
// trusted through the world's trusted root (the file, or the mirror's
// target).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/dsse.h"
#include "tests/e2e/statement_maker.h"
#include "tests/e2e/world.h"
#include "tests/e2e/world_test.h"
#include "tests/support/bundle_maker.h"
#include "tests/support/files.h"
#include "tests/support/test_tsa.h"
#include "tests/support/tiled_log.h"

namespace quillet::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Window = testing::TrustedRootWriter::Window;

constexpr const char* kNoValidEntry = "verification failed: could not find a matching valid signature entry\n";

Bytes digestOf(ByteView data) {
  const auto d = crypto::sha256(data);
  return Bytes(d.begin(), d.end());
}

// One envelope, signed by one leaf of the world's CA, and what a log of the
// second generation records of it.
struct Signed {
  testpki::IssuedLeaf leaf;
  std::string envelope;
  Bytes signature;    // the envelope's one signature
  Bytes paeDigest;    // SHA-256 over its PAE
  Bytes payloadHash;  // SHA-256 over its payload

  static Signed of(testpki::IssuedLeaf leaf, const nlohmann::json& stmt) {
    Signed s{std::move(leaf), "", {}, {}, {}};
    s.envelope = World::signedEnvelope(stmt, s.leaf.key);
    const auto env = nlohmann::json::parse(s.envelope);
    s.signature = *base64::decode(env["signatures"][0]["sig"].get<std::string>());
    const std::string payload = stmt.dump();
    s.paeDigest = digestOf(internal::dssePae(kPayloadType, asBytes(payload)));
    s.payloadHash = digestOf(asBytes(payload));
    return s;
  }
  std::string hashedrekord() const { return testing::hashedrekordV002Body(paeDigest, signature, leaf.cert); }
  std::string dsse() const { return testing::dsseV002Body(payloadHash, {signature}, leaf.cert); }
};

// A bundle (of `mediaType`) of `s`'s envelope and certificate, with `entry`
// and `stamps`.
Json bundleOf(const Signed& s, const Json& entry, const std::vector<Bytes>& stamps,
              std::string_view mediaType = testing::kBundleV03) {
  Json bundle = testing::bundleJson(mediaType, s.envelope, {s.leaf.cert}, {entry});
  Json list = Json::array();
  for (const Bytes& st : stamps) list.push_back({{"signedTimestamp", base64::encode(st)}});
  bundle["verificationMaterial"]["timestampVerificationData"] = {{"rfc3161Timestamps", list}};
  return bundle;
}

// The first line of `text` and the rest.
std::pair<std::string, std::string> firstLine(const std::string& text) {
  const size_t end = text.find('\n') + 1;
  return {text.substr(0, end), text.substr(end)};
}

class SecondGenerationEndToEnd : public WorldTest {
 protected:
  SecondGenerationEndToEnd() : WorldTest("quillet-e2e") {}

  void SetUp() override {
    WorldTest::SetUp();
    if (IsSkipped()) return;
    // Entries of others around the world's own: every proof a real path.
    world_->addSecondGenerationEntry(testing::hashedrekordV002Body(Bytes(32, 1), Bytes{1}, world_->ca().root()));
    world_->addSecondGenerationEntry(testing::hashedrekordV002Body(Bytes(32, 2), Bytes{2}, world_->ca().root()));
  }
  // A fresh leaf's envelope of a main-branch build of the artifact.
  Signed signedStatement() {
    return Signed::of(world().ca().issue(world().leafSpec()), statement(artifactHash_, branchBuild("refs/heads/main")));
  }
  // A token of the world's authority over `s`'s signature, a minute into its
  // certificate's validity unless `at` says otherwise.
  Bytes stamp(const Signed& s, std::optional<std::int64_t> at = std::nullopt) const {
    return world_->tsa().stamp(s.signature, at.value_or(s.leaf.cert.notBefore() + 60));
  }

  RunResult verifyBundle(const Json& bundle) {
    world().writeFile("provenance.json", bundle.dump());
    return verify();
  }
  void debugAccount(bool on) {
    if (on) {
      world().writeFile("environment", "QUILLET_DEBUG=1\n");
    } else {
      fs::remove(dir_ / "environment");
    }
  }
};

// A bundle of either kind the second generation writes verifies with no log
// at all, its time from the authority's token: with the trusted root as a
// file and as the mirror's target (the network then serves the mirror only),
// and gives the searched run's identity block, final line and standard
// output. With the three trust files and no trusted root there is no trusted
// authority and the entry fails.
TEST_F(SecondGenerationEndToEnd, BundleVerifiesWithTheTrustedRootsAuthority) {
  const Signed s = signedStatement();
  const std::int64_t searchedIndex =
      world().addEntry({.envelope = s.envelope, .certPem = s.leaf.pem(), .searchedBy = artifactHash_});
  struct Kind {
    const char* name;
    std::int64_t index;
  };
  const std::vector<Kind> kinds = {{"hashedrekord 0.0.2", world().addSecondGenerationEntry(s.hashedrekord())},
                                   {"dsse 0.0.2", world().addSecondGenerationEntry(s.dsse())}};
  const std::vector<Bytes> stamps = {stamp(s)};
  const auto bundleFor = [&](const Kind& k) { return bundleOf(s, world().secondGenerationEntry(k.index), stamps); };

  {
    SCOPED_TRACE("three trust files");
    world().withoutLog();
    debugAccount(true);
    const auto r = verifyBundle(bundleFor(kinds[0]));
    EXPECT_NE(r.err.find("**Debug** entry " + std::to_string(kinds[0].index) + ": no trusted timestamp authority\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with(kNoValidEntry)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
    debugAccount(false);
  }

  // The mirror: a cold local copy fetches the trusted root as a target; the
  // log's host is never asked.
  world().trustFromMirror();
  world().withoutLog(false);
  std::vector<RunResult> fromMirror;
  for (const auto& k : kinds) fromMirror.push_back(verifyBundle(bundleFor(k)));
  world().writeFile("provenance.json", s.envelope);
  const auto searched = verify();
  ASSERT_EQ(searched.status, 0) << searched.err;
  const auto [searchedLine, shown] = firstLine(searched.err);
  ASSERT_EQ(searchedLine, "Verified against tlog entry " + std::to_string(searchedIndex) + "\n");
  EXPECT_NE(fromMirror[0].requests.find("trusted_root.json"), std::string::npos) << fromMirror[0].requests;
  for (size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(std::string("mirror, ") + kinds[i].name);
    const RunResult& r = fromMirror[i];
    EXPECT_EQ(r.err, "Verified against tlog entry " + std::to_string(kinds[i].index) + "\n" + shown);
    EXPECT_EQ(r.out, searched.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.requests.find("/api/"), std::string::npos) << r.requests;
  }

  world().trustFromTrustedRoot();
  world().withoutLog();
  for (const auto& k : kinds) {
    SCOPED_TRACE(std::string("trusted root file, ") + k.name);
    const auto r = verifyBundle(bundleFor(k));
    EXPECT_EQ(r.err, "Verified against tlog entry " + std::to_string(k.index) + "\n" + shown);
    EXPECT_EQ(r.out, searched.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.requests, "");
  }
}

// What a case changes before its bundle is verified.
struct Changes {
  std::string body{};           // the logged body; none: the envelope's hashedrekord
  std::vector<Bytes> stamps{};  // the bundle's timestamps
  Window logWindow{testpki::kCaNotBefore};
  Window tsaWindow{testpki::kCaNotBefore};
  std::function<void(Json& entry)> edit = [](Json&) {};
};

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t i = text.find(from);
  if (i == std::string::npos) throw std::runtime_error("nothing to replace: " + std::string(from));
  return text.replace(i, from.size(), to);
}

// Changes the entry's checkpoint text.
std::function<void(Json&)> onCheckpoint(std::function<std::string(const std::string&)> change) {
  return [change](Json& e) {
    auto& note = e["inclusionProof"]["checkpoint"]["envelope"];
    note = change(note.get<std::string>());
  };
}

// The checkpoint's signature line by the log (the first after the blank line).
std::string logSignatureLine(const std::string& note) {
  const size_t start = note.find("\n\n") + 2;
  return note.substr(start, note.find('\n', start) + 1 - start);
}

// Each part of a second-generation bundle tampered with, through the shipped
// binary: the entry fails with its reason in the debug account and the run
// with the search's final line; the inclusive ends of every window pass.
TEST_F(SecondGenerationEndToEnd, EachFaultFailsTheEntryWithItsReason) {
  const Signed s = signedStatement();
  const auto& cert = s.leaf.cert;
  const std::int64_t at = cert.notBefore() + 60;
  const Bytes good = stamp(s);
  const testtsa::TestTsa stranger = testtsa::TestTsa::make({.name = "quillet-e2e-stranger-tsa"});
  const Bytes otherSignature = Bytes{'a', 'n', 'o', 't', 'h', 'e', 'r'};
  const auto otherLeaf = world().ca().issue(world().leafSpec());
  struct Case {
    const char* name;
    Changes setup;
    std::string reason;  // "" passes; else the start of the entry's reason
  };
  const std::vector<Case> cases = {
      {"as made", {.stamps = {good}}, ""},
      {"kind dsse 0.0.2", {.body = s.dsse(), .stamps = {good}}, ""},
      {"two timestamps", {.stamps = {good, stamp(s, at + 5)}}, ""},
      {"a bare token without the authority's certificate",
       {.stamps = {world().tsa().stamp(s.signature, at, {.embedCertificate = false, .tokenOnly = true})}},
       ""},
      {"genTime at the certificate's NotBefore", {.stamps = {stamp(s, cert.notBefore())}}, ""},
      {"genTime at the certificate's NotAfter", {.stamps = {stamp(s, cert.notAfter())}}, ""},
      {"log key's window ends at genTime", {.stamps = {good}, .logWindow = {testpki::kCaNotBefore, at}}, ""},
      {"authority's window starts at genTime", {.stamps = {good}, .tsaWindow = {at}}, ""},
      {"authority's window ends at genTime", {.stamps = {good}, .tsaWindow = {testpki::kCaNotBefore, at}}, ""},
      {"checkpoint origin",
       {.stamps = {good}, .edit = onCheckpoint([](const std::string& n) { return "other." + n; })},
       "checkpoint origin other."},
      {"checkpoint size",
       {.stamps = {good}, .edit = onCheckpoint([](const std::string& n) {
                            const size_t size = n.find('\n') + 1;
                            return n.substr(0, size) + "9" + n.substr(size);
                          })},
       "checkpoint has no signature by the log"},
      {"checkpoint root",
       {.stamps = {good}, .edit = onCheckpoint([](std::string n) {
                            const size_t root = n.find('\n', n.find('\n') + 1) + 1;
                            n[root] = n[root] == 'A' ? 'B' : 'A';
                            return n;
                          })},
       "checkpoint has no signature by the log"},
      {"the log's signature removed, the cosignature left",
       {.stamps = {good},
        .edit = onCheckpoint([](const std::string& n) { return replaced(n, logSignatureLine(n), ""); })},
       "checkpoint has no signature by the log"},
      {"key hint",
       {.stamps = {good}, .edit = onCheckpoint([](const std::string& n) {
                            std::string line = logSignatureLine(n);
                            const size_t blob = line.rfind(' ') + 1;
                            line[blob] = line[blob] == 'A' ? 'B' : 'A';
                            return replaced(n, logSignatureLine(n), line);
                          })},
       "checkpoint has no signature by the log"},
      {"proof hash",
       {.stamps = {good},
        .edit =
            [](Json& e) {
              auto& h = e["inclusionProof"]["hashes"][0];
              Bytes raw = *base64::decode(h.get<std::string>());
              raw[0] ^= 1;
              h = base64::encode(raw);
            }},
       "root hash mismatch"},
      {"top-level index",
       {.stamps = {good},
        .edit = [](Json& e) { e["logIndex"] = std::to_string(std::stoll(e["logIndex"].get<std::string>()) - 1); }},
       "root hash mismatch"},
      {"digest over the payload instead of the PAE",
       {.body = testing::hashedrekordV002Body(s.payloadHash, s.signature, cert), .stamps = {good}},
       "log entry body: data is not the SHA-256 of the envelope's PAE"},
      {"another signature in the body",
       {.body = testing::hashedrekordV002Body(s.paeDigest, otherSignature, cert), .stamps = {good}},
       "log entry body: signatures are not the envelope's"},
      {"another verifier in the body",
       {.body = testing::hashedrekordV002Body(s.paeDigest, s.signature, otherLeaf.cert), .stamps = {good}},
       "log entry body: verifier is not the bundle's certificate"},
      {"another signature in a dsse body",
       {.body = testing::dsseV002Body(s.payloadHash, {otherSignature}, cert), .stamps = {good}},
       "log entry body: signatures are not the envelope's"},
      {"timestamp imprint",
       {.stamps = {world().tsa().stamp(otherSignature, at)}},
       "timestamp imprint does not match the signature"},
      {"genTime a second after the certificate's NotAfter",
       {.stamps = {stamp(s, cert.notAfter() + 1)}},
       "timestamp outside the certificate's validity"},
      {"genTime a second before the certificate's NotBefore",
       {.stamps = {stamp(s, cert.notBefore() - 1)}},
       "timestamp outside the certificate's validity"},
      {"authority's window starts after genTime",
       {.stamps = {good}, .tsaWindow = {at + 1}},
       "timestamp authority not trusted at "},
      {"authority's window ended before genTime",
       {.stamps = {good}, .tsaWindow = {testpki::kCaNotBefore, at - 1}},
       "timestamp authority not trusted at "},
      {"untrusted authority with its certificate embedded",
       {.stamps = {stranger.stamp(s.signature, at)}},
       "timestamp authority not trusted at "},
      {"one of two timestamps bad",
       {.stamps = {good, world().tsa().stamp(otherSignature, at)}},
       "timestamp imprint does not match the signature"},
      {"timestamp bytes that are no DER",
       {.stamps = {Bytes{0x30, 0x03, 0x02}}},
       "timestamp does not verify: cannot read a time-stamp response or token"},
      {"a response that grants no token",  // status 2, a rejection
       {.stamps = {Bytes{0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x02}}},
       "timestamp does not verify: the response holds no token"},
      {"no timestamp", {}, "no verified timestamp"},
      {"log key's window ended before genTime",
       {.stamps = {good}, .logWindow = {testpki::kCaNotBefore, at - 1}},
       "the log's key was not valid at the entry's time"},
      {"unknown version of a known kind",
       {.body = replaced(s.hashedrekord(), "0.0.2", "0.0.3"), .stamps = {good}},
       "unsupported tlog entry kind hashedrekord 0.0.3"},
      {"unknown kind",
       {.body = replaced(s.hashedrekord(), "\"hashedrekord\"", "\"cose\""), .stamps = {good}},
       "unsupported tlog entry kind cose 0.0.2"},
  };
  world().trustFromTrustedRoot();
  world().withoutLog();
  debugAccount(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world().secondGenerationLogWindow(c.setup.logWindow);
    world().tsaWindow(c.setup.tsaWindow);
    // Each case's entry at an odd index, the last of the log: its left
    // neighbour's audit path is as long as its own.
    if (world().secondGenerationLog().size() % 2 == 0) {
      world().addSecondGenerationEntry(testing::hashedrekordV002Body(Bytes(32, 3), Bytes{3}, world().ca().root()));
    }
    const std::int64_t index = world().addSecondGenerationEntry(c.setup.body.empty() ? s.hashedrekord() : c.setup.body);
    Json entry = world().secondGenerationEntry(index);
    c.setup.edit(entry);
    const auto r = verifyBundle(bundleOf(s, entry, c.setup.stamps));
    if (c.reason.empty()) {
      EXPECT_NE(r.err.find("Verified against tlog entry " + std::to_string(index) + "\n"), std::string::npos) << r.err;
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    const std::string line = "**Debug** entry " + entry["logIndex"].get<std::string>() + ": " + c.reason;
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(kNoValidEntry)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
}

// A first-generation bundle's timestamps through the binary: every one is
// checked whenever the run reads a trusted root, also beside a signed entry
// timestamp, and one stands in for that timestamp only where the entry's
// inclusion in a signed checkpoint was proved.
TEST_F(SecondGenerationEndToEnd, FirstGenerationEntryTakesItsTimeFromAProvedTimestampOnly) {
  const Signed s = signedStatement();
  const std::int64_t index =
      world().addEntry({.envelope = s.envelope, .certPem = s.leaf.pem(), .searchedBy = artifactHash_});
  const std::int64_t at = s.leaf.cert.notBefore() + 60;
  const Bytes good = stamp(s);
  const Bytes otherImprint = world().tsa().stamp(Bytes{'o', 't', 'h', 'e', 'r'}, at);
  const auto noPromise = [](Json& e) { e.erase("inclusionPromise"); };
  struct Case {
    const char* name;
    std::vector<Bytes> stamps;
    std::function<void(Json& entry)> edit = [](Json&) {};
    std::string_view version = testing::kBundleV03;
    Window logWindow{testpki::kCaNotBefore};
    bool authorityTrusted = true;
    std::string reason{};  // "" passes; else the start of the entry's reason
  };
  const std::vector<Case> cases = {
      {"a timestamp beside the signed entry timestamp", {good}},
      {"a timestamp in place of the signed entry timestamp", {good}, noPromise},
      {"log key's window ends at genTime", {good}, noPromise, testing::kBundleV03, {testpki::kCaNotBefore, at}},
      {"a timestamp and no inclusion proof (0.1)",
       {good},
       [](Json& e) {
         e.erase("inclusionPromise");
         e.erase("inclusionProof");
       },
       testing::kBundleV01,
       {testpki::kCaNotBefore},
       true,
       "no signed entry timestamp"},
      {"a timestamp and a proof with no checkpoint (0.1)",
       {good},
       [](Json& e) {
         e.erase("inclusionPromise");
         e["inclusionProof"].erase("checkpoint");
       },
       testing::kBundleV01,
       {testpki::kCaNotBefore},
       true,
       "no signed entry timestamp"},
      {"neither", {}, noPromise, testing::kBundleV03, {testpki::kCaNotBefore}, true, "no signed entry timestamp"},
      {"a bad timestamp beside the signed entry timestamp",
       {otherImprint},
       [](Json&) {},
       testing::kBundleV03,
       {testpki::kCaNotBefore},
       true,
       "timestamp imprint does not match the signature"},
      {"one of two timestamps bad",
       {good, otherImprint},
       noPromise,
       testing::kBundleV03,
       {testpki::kCaNotBefore},
       true,
       "timestamp imprint does not match the signature"},
      {"a trusted root with no authority",
       {good},
       [](Json&) {},
       testing::kBundleV03,
       {testpki::kCaNotBefore},
       false,
       "timestamp authority not trusted at "},
      {"genTime after the certificate's NotAfter",
       {stamp(s, s.leaf.cert.notAfter() + 1)},
       [](Json&) {},
       testing::kBundleV03,
       {testpki::kCaNotBefore},
       true,
       "timestamp outside the certificate's validity"},
      {"log key's window ended before genTime",
       {good},
       noPromise,
       testing::kBundleV03,
       {testpki::kCaNotBefore, at - 1},
       true,
       "the log's key was not valid at the entry's time"},
  };
  world().withoutLog();
  debugAccount(true);
  {
    SCOPED_TRACE("three trust files: timestamps unchecked beside the signed entry timestamp");
    const auto r = verifyBundle(bundleOf(s, world().bundleEntry(index), {otherImprint}));
    EXPECT_TRUE(r.err.starts_with("**Warning**")) << r.err;
    EXPECT_NE(r.err.find("Verified against tlog entry " + std::to_string(index) + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world().trustFromTrustedRoot(c.logWindow);
    world().leaveTimestampAuthorityOutOfTrust(!c.authorityTrusted);
    Json entry = world().bundleEntry(index);
    c.edit(entry);
    const auto r = verifyBundle(bundleOf(s, entry, c.stamps, c.version));
    if (c.reason.empty()) {
      EXPECT_TRUE(r.err.starts_with("Verified against tlog entry " + std::to_string(index) + "\n")) << r.err;
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    const std::string line = "**Debug** entry " + std::to_string(index) + ": " + c.reason;
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(kNoValidEntry)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
}

}  // namespace
}  // namespace quillet::e2e
