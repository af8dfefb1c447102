/*
 * Drives transparency log verification over real HTTP requests to a loopback server, then checks
 * the returned entry or error text and which requests were made. A fixture fills a fake log,
 * routes it on the server and writes the trusted key to a scratch file; a test sets faults on the
 * log or swaps a route, then calls the fixture's verify(). That call empties the request log
 * first, so request counts refer to the latest run alone. Derived fixtures swap the fake answers
 * for recorded public ones, or add an inactive shard beside the active tree. Faults and routes
 * stay in force until replaced, so the order of steps within a test matters.
 */
#include "pkg/provenance/tlog/entry_verification.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/errors/sentinels.h"
#include "pkg/provenance/tlog/merkle.h"
#include "pkg/provenance/tlog/root_hash.h"
#include "pkg/provenance/tlog/signed_tree_head.h"
#include "tests/support/fake_log.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace quillet::tlog {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeLog;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;
using testing::readFile;

// An unqualified testing:: in this namespace finds the test helpers, which is why GoogleTest's own
// base class is written ::testing::Test.
const fs::path kVectors = testing::vectorPath("");
constexpr const char* kProofPath = "/api/v1/log/proof";
// This path is a prefix of kProofPath, yet the two are counted apart: a run that fetches a
// consistency proof still expects exactly one request here. The query string is not part of the
// path that is counted.
constexpr const char* kInfoPath = "/api/v1/log";

// A log server on loopback, and the log's key as the one trusted key.
class LogWorld : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, so the tests can use client
  // without checking that it holds a value.
  void SetUp() override {
    // Six leaves, indexes 0 to 5, fix the numbers used later: an unfaulted head has size 6, a
    // proof size of 4 is an older tree, and a head size of 3 is smaller than the proof's tree.
    for (int i = 0; i < 6; ++i) entries.push_back(log.add("entry " + std::to_string(i)));
    trustKeyPem(log.publicKeyPem());
    // Faults set on the log after this call still shape its answers, so the routes work on the
    // live log object and it has to outlive the server's use of it.
    log.serve(server);
    ASSERT_TRUE(server.start());
    auto made = LogClient::create(server.baseUrl());
    // GoogleTest evaluates the streamed message only when the assertion fails, so error() is not
    // called on a result that holds a value. The same pattern is used throughout.
    ASSERT_TRUE(made.has_value()) << made.error().message();
    client.emplace(std::move(*made));
  }
  // Stopping here ends request handling before members are destroyed. Routes added by tests refer
  // to fixture members and to locals of the test.
  void TearDown() override { server.stop(); }
  // The file name is fixed, so a second call replaces the trusted key instead of adding one.
  void trustKeyPem(const std::string& pem) { keyFile_ = dir_.write("rekor.pub", pem).string(); }
  // One run's verification of entry `id`, trusting the key in `keyFile_`.
  Result<LogEntry> verify(std::string_view id) {
    // Without this, requests of an earlier run in the same test would be added to the counts, and
    // the exact expectations in the loops would fail from the second case on.
    server.clearLog();
    // Trust is built anew for each run, so a change to keyFile_ or to the file's content between
    // two runs takes effect.
    auto trust = trust::TrustSources::fromSettings(net::Context::background(), {.rekorKeyFile = keyFile_});
    return verifyTlogEntry(net::Context::background(), *client, trust, id);
  }
  size_t count(const char* path) const { return server.requests(path).size(); }

  // Members are destroyed in reverse order of declaration: the client goes before the server, and
  // the server before the log that its routes answer from.
  FakeLog log;
  std::vector<FakeLog::Entry> entries;
  HttpServer server;
  std::optional<LogClient> client;
  testing::ScratchDir dir_{"quillet-tlog"};
  std::string keyFile_;
};

std::string upper(std::string s) {
  // The cast to unsigned char is required because std::toupper has undefined behaviour for
  // negative values other than EOF, which a plain char can hold. Digits pass through unchanged.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(LogWorld, AcceptsGenuineEntriesByEitherIDForm) {
  const auto& e = entries[3];
  // The UUID is 64 hex digits, the leaf hash; the entry ID puts 16 digits of tree ID in front of
  // it, 80 in all. Both have to lead to the same entry.
  for (const std::string& id : {e.uuid, e.entryID}) {
    auto got = verify(id);
    ASSERT_TRUE(got.has_value()) << id << ": " << got.error().message();
    // The entry reports the log-wide index, so leaf 3 comes back as 3 plus the offset. The
    // inclusion proof carries the index within the tree, 3, in a separate field.
    EXPECT_EQ(got->logIndex, e.index + FakeLog::kGlobalIndexOffset);
    EXPECT_EQ(got->body, e.body);
    // Same tree size: the roots are compared directly, no consistency proof.
    EXPECT_EQ(count(kInfoPath), 1u);
    EXPECT_EQ(count(kProofPath), 0u);
    // The two requests are the entry lookup and the log info.
    EXPECT_EQ(server.requests().size(), 2u);
  }
}

TEST_F(LogWorld, AnswerKeyMustNameTheRequestedEntry) {
  const auto& e = entries[2];
  // Sixteen zeros plus the 64-digit UUID give a well-formed 80-digit ID whose tree ID is zero. It
  // matches an answer keyed by the bare UUID, but not one keyed with the log's real tree ID.
  const std::string zeroTree = "0000000000000000" + e.uuid;
  // The rows show how the two IDs are compared. The UUID part must match exactly, case included.
  // Tree IDs are compared only when both sides carry one, so an upper-case tree ID passes against
  // a 64-digit request and fails against the 80-digit one. A key that is no valid entry ID gives
  // the same error as a mismatch.
  struct Case {
    const char* what;
    std::string request;
    std::optional<std::string> answerKey;  // unset: the 80-digit ID
    bool ok;
  } cases[] = {
      {"64-digit key", e.uuid, e.uuid, true},
      {"zero tree ID asked, 64-digit key", zeroTree, e.uuid, true},
      {"zero tree ID asked, other tree ID keyed", zeroTree, std::nullopt, false},
      {"upper-case key", e.uuid, upper(e.uuid), false},
      {"upper-case request", upper(e.uuid), std::nullopt, false},
      {"upper-case tree ID in the key", e.uuid, upper(e.entryID.substr(0, 16)) + e.uuid, true},
      {"tree IDs differ only in case", e.entryID, upper(e.entryID.substr(0, 16)) + e.uuid, false},
      {"another entry's key", e.uuid, entries[1].entryID, false},
      {"key that is no entry ID", e.uuid, "not-an-id", false},
      {"key with a bad tree ID", e.uuid, "f000000000000000" + e.uuid, false},
  };
  for (const auto& c : cases) {
    // A fresh Faults per case keeps one case's fault from leaking into the next, since setFaults
    // replaces the whole set.
    FakeLog::Faults f;
    f.answerKey = c.answerKey;
    log.setFaults(f);
    auto got = verify(c.request);
    if (c.ok) {
      EXPECT_TRUE(got.has_value()) << c.what << ": " << got.error().message();
    } else {
      // This has to be the fatal form: the next line reads error(), which is there only when the
      // run failed.
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error().message(), "expected matching UUID") << c.what;
    }
  }
}

TEST_F(LogWorld, AnswerShape) {
  FakeLog::Faults two;
  // Entry 4 is served next to the requested entry 0, so the answer holds two records. The answer
  // must hold exactly one, and none at all gives the same error.
  two.extraEntry = 4;
  FakeLog::Faults none;
  none.emptyAnswer = true;
  for (const auto& f : {two, none}) {
    log.setFaults(f);
    auto got = verify(entries[0].uuid);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "UUID value can not be extracted");
  }
  // The ID is read after the answer, so a server that answers a malformed ID
  // meets the ID's own error.
  log.clearFaults();
  // Whatever ID is in the URL, the handler rewrites the path to entry 0's UUID and lets the fake
  // log answer. The client therefore gets a valid record even for a malformed ID.
  server.route("GET", "/api/v1/log/entries/*", [&](const HttpRequest&) {
    HttpRequest r;
    r.path = "/api/v1/log/entries/" + entries[0].uuid;
    return log.getLogEntryByUUID(r);
  });
  // Dropping the first digit leaves 63, which is neither of the two accepted lengths, 64 and 80.
  const std::string short63 = entries[0].uuid.substr(1);
  auto got = verify(short63);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "invalid ID len 63 for " + short63);
}

// One edit of the served record per step that reads it.
TEST_F(LogWorld, EachStepOfTheRecord) {
  // A want that begins with ": " is matched as the end of the message, because the text before it
  // comes from the wrapped cause. Any other want must equal the whole message.
  struct Case {
    const char* what;
    std::function<void(json&)> edit;
    std::string want;  // exact message
  } cases[] = {
      {"no verification", [](json& r) { r.erase("verification"); }, "inclusion proof not provided"},
      {"no inclusion proof", [](json& r) { r["verification"].erase("inclusionProof"); },
       "inclusion proof not provided"},
      {"hash not hex", [](json& r) { r["verification"]["inclusionProof"]["hashes"][1] = "zz"; },
       "error decoding inclusion proof hashes"},
      {"root not hex", [](json& r) { r["verification"]["inclusionProof"]["rootHash"] = "abc"; },
       "error decoding hex encoded root hash"},
      {"proof index of another leaf", [](json& r) { r["verification"]["inclusionProof"]["logIndex"] = 4; },
       ": verifying inclusion proof"},
      {"global index used as the proof index",
       [](json& r) { r["verification"]["inclusionProof"]["logIndex"] = r["logIndex"]; }, ": verifying inclusion proof"},
      {"a proof hash changed",
       [](json& r) {
         // h is a reference into the record, so assigning to it changes what is served. The first
         // digit becomes 1 if it was 0 and otherwise 0: it always changes yet stays hex, so
         // decoding succeeds and the failure comes from the proof check.
         auto& h = r["verification"]["inclusionProof"]["hashes"][0];
         std::string s = h.get<std::string>();
         s[0] = s[0] == '0' ? '1' : '0';
         h = s;
       },
       ": verifying inclusion proof"},
      {"proof hash dropped", [](json& r) { r["verification"]["inclusionProof"]["hashes"].erase(0); },
       ": verifying inclusion proof"},
      {"proof without log index", [](json& r) { r["verification"]["inclusionProof"].erase("logIndex"); },
       ": verifying inclusion proof"},
      {"no timestamp", [](json& r) { r["verification"].erase("signedEntryTimestamp"); }, "unable to verify"},
      {"body changed", [](json& r) { r["body"] = "ZW50cnkgOQ=="; },
       "log entry body does not match its UUID: leaf hash " + hex::encode(merkle::hashLeaf(asBytes("entry 9")))},
      {"global index changed", [](json& r) { r["logIndex"] = r["logIndex"].get<std::int64_t>() + 1; },
       "unable to verify"},
      {"proof index as the global one",
       [](json& r) { r["logIndex"] = r["verification"]["inclusionProof"]["logIndex"]; }, "unable to verify"},
      {"time changed", [](json& r) { r["integratedTime"] = 1; }, "unable to verify"},
      {"log ID changed", [](json& r) { r["logID"] = "00"; }, "unable to verify"},
      {"no integrated time", [](json& r) { r.erase("integratedTime"); }, "log entry has no integratedTime"},
      {"no log ID", [](json& r) { r.erase("logID"); }, "log entry has no logID"},
      {"no log index", [](json& r) { r.erase("logIndex"); }, "log entry has no logIndex"},
  };
  for (const auto& c : cases) {
    FakeLog::Faults f;
    f.editRecord = c.edit;
    log.setFaults(f);
    // Entry 2 sits at leaf 2, so the row that sets the proof index to 4 points at another existing
    // leaf. Rows that change only the outer logIndex leave the proof intact and fail on the signed
    // timestamp, which covers index, time and log ID.
    auto got = verify(entries[2].uuid);
    ASSERT_FALSE(got.has_value()) << c.what;
    if (c.want.starts_with(": ")) {
      EXPECT_TRUE(got.error().message().ends_with(c.want)) << c.what << ": " << got.error().message();
      // The wrapped error must remain reachable through cause(), not just appear in the text.
      EXPECT_NE(got.error().cause(), nullptr) << c.what;
    } else {
      EXPECT_EQ(got.error().message(), c.want) << c.what;
    }
  }
}

// The body is bound to the tree through its leaf hash, checked before any
// tree head is asked for.
TEST_F(LogWorld, BodyMustHashToTheUUID) {
  struct Case {
    const char* what;
    // Typed as json so that a row can serve an object or null in place of the base64 string.
    json body;
    std::string want;  // the message starts with it
  } cases[] = {
      {"another entry's body", entries[3].body, "log entry body does not match its UUID: leaf hash " + entries[3].uuid},
      {"body with one more byte", base64::encode(asBytes("entry 2 ")), "log entry body does not match its UUID"},
      {"body as an object", json{{"kind", "x"}}, "error decoding log entry body: not base64 text"},
      {"body missing", nullptr, "error decoding log entry body: not base64 text"},
      {"body not base64", "entry 2", "error decoding log entry body: "},
  };
  for (const auto& c : cases) {
    FakeLog::Faults f;
    // Capturing c by reference works because verify() finishes within this loop pass, and the next
    // pass installs a new edit.
    f.editRecord = [&](json& r) { r["body"] = c.body; };
    log.setFaults(f);
    auto got = verify(entries[2].uuid);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << c.what << ": " << got.error().message();
    // One request means that only the entry was fetched: the run stopped at the body, before the
    // log info.
    EXPECT_EQ(server.requests().size(), 1u) << c.what;
  }
}

TEST_F(LogWorld, TreeHeadBranches) {
  // A fresh key that the trust file does not hold, so a head signed with it is well formed but
  // must not verify.
  const auto other = testpki::makeEcKey();
  struct Case {
    const char* what;
    FakeLog::Faults faults;
    std::string want;  // "" passes; else the message before ": error verifying root hash"
    size_t proofRequests;
  };
  FakeLog::Faults bigger;  // the proof's tree is older than the head
  // The inclusion proof is made for the first 4 leaves while the head stays at 6, so a consistency
  // proof from 4 to 6 is needed. Entry 1 lies in both trees.
  bigger.proofSize = 4;
  FakeLog::Faults biggerTampered = bigger;
  // Sixty-four zeros are valid hex for a 32-byte hash, so the row gets past decoding and fails
  // when the roots are recomputed.
  biggerTampered.editConsistency = [](json& a) { a["hashes"][0] = std::string(64, '0'); };
  FakeLog::Faults biggerNotHex = bigger;
  biggerNotHex.editConsistency = [](json& a) { a["hashes"][0] = "xyz"; };
  FakeLog::Faults biggerLong = bigger;
  // Repeating a hash that is already valid changes only the length of the proof, which isolates
  // the length check.
  biggerLong.editConsistency = [](json& a) { a["hashes"].push_back(a["hashes"][0]); };
  FakeLog::Faults smaller;  // the head is older than the proof's tree
  smaller.headSize = 3;
  FakeLog::Faults wrongRoot;
  // Thirty-two bytes is the normal SHA-256 length, so the head is rejected for its value and not
  // its shape. The sizes are equal, so no consistency proof is fetched.
  wrongRoot.headRoot = Bytes(32, 0xab);
  FakeLog::Faults otherSigner;
  otherSigner.headSigner = other;
  FakeLog::Faults garbled;
  garbled.headText = "not a note";
  FakeLog::Faults noHead;
  noHead.editLogInfo = [](json& i) { i.erase("signedTreeHead"); };

  const Case cases[] = {
      {"head bigger, consistent", bigger, "", 1},
      {"head bigger, proof tampered", biggerTampered, "second root hash mismatch", 1},
      {"head bigger, proof not hex", biggerNotHex, "error decoding consistency proof hashes", 1},
      {"head bigger, proof too long", biggerLong, "too many", 1},
      {"head smaller", smaller, "inclusion proof returned a tree size larger than the verified tree size", 0},
      {"wrong root", wrongRoot, "root hash returned from server does not match inclusion proof hash", 0},
      {"other signer", otherSigner, "signature on tree head did not verify", 0},
      {"garbled head", garbled, "unmarshalling signed note: malformed note", 0},
      {"no head", noHead, "log info has no signed tree head", 0},
  };
  for (const auto& c : cases) {
    log.setFaults(c.faults);
    auto got = verify(entries[1].uuid);
    // Counts are checked before the branch on want, so they hold for passing rows as well. A proof
    // count of 0 shows that the run failed before asking for a consistency proof.
    EXPECT_EQ(count(kInfoPath), 1u) << c.what;
    EXPECT_EQ(count(kProofPath), c.proofRequests) << c.what;
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << c.what << ": " << got.error().message();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.what;
    const std::string& msg = got.error().message();
    EXPECT_TRUE(msg.ends_with(": error verifying root hash")) << c.what << ": " << msg;
    // The specific reason is searched for anywhere in the message, because other wrapping may
    // stand around it; the suffix checked above is the same for every failing row.
    EXPECT_NE(msg.find(c.want), std::string::npos) << c.what << ": " << msg;
    ASSERT_NE(got.error().cause(), nullptr);
  }
  // The consistency proof is asked for from the proof's size to the head's.
  log.setFaults(bigger);
  // This run starts a new request log, so the single proof request examined below belongs to it
  // and not to the table.
  ASSERT_TRUE(verify(entries[1].uuid).has_value());
  const auto proofs = server.requests(kProofPath);
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(proofs[0].queryValue("firstSize"), "4");
  EXPECT_EQ(proofs[0].queryValue("lastSize"), "6");
  EXPECT_FALSE(proofs[0].queryValue("treeID").has_value());
}

TEST_F(LogWorld, ServerAndKeyFailures) {
  // The trust file now holds a key that never signed for this log. The error names the tree head,
  // so its signature is checked before the entry's timestamp.
  trustKeyPem(testpki::publicKeyPem(testpki::makeEcKey()));
  auto untrusted = verify(entries[0].uuid);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().message(), "signature on tree head did not verify: error verifying root hash");

  // keyFile_ is set directly because trustKeyPem would create the file. The path lies in the
  // scratch directory, where nothing has written that name.
  keyFile_ = (dir_.path() / "missing.pub").string();
  auto noKey = verify(entries[0].uuid);
  ASSERT_FALSE(noKey.has_value());
  EXPECT_TRUE(noKey.error().message().ends_with(": unable to fetch Rekor public keys from TUF repository"))
      << noKey.error().message();
  // Keys are loaded before the log info is requested, so a missing key costs no tree head request.
  EXPECT_EQ(count(kInfoPath), 0u);

  // The genuine key must be back in place first; otherwise the run would stop at key loading and
  // never reach the failing route.
  trustKeyPem(log.publicKeyPem());
  // A later route for the same method and path takes over from the earlier one.
  server.route("GET", kInfoPath, [](const HttpRequest&) { return testing::logError(500, "down"); });
  auto down = verify(entries[0].uuid);
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().message(),
            "[GET /api/v1/log][500] getLogInfo default  &{Code:500 Message:down}: error verifying root hash");
}

TEST_F(LogWorld, RootHashCheckAlone) {
  const auto ctx = net::Context::background();
  // verifyRootHash is called directly here, with a hand-made proof that holds only the fields this
  // check reads, so no entry lookup is involved.
  InclusionProof proof;
  proof.rootHash = "not hex";
  proof.treeSize = log.size();
  auto st = verifyRootHash(ctx, *client, proof, log.publicKey());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "error decoding root hash in inclusion proof");

  // This is valid hex, so the call gets past the decoding step that ended the previous one and
  // meets the missing tree size.
  proof.rootHash = std::string(64, 'a');
  proof.treeSize.reset();
  EXPECT_FALSE(verifyRootHash(ctx, *client, proof, log.publicKey()));
  // A key of another type cannot check the head.
  proof.treeSize = log.size();
  // The log's key is an EC key and this one is Ed25519. The mismatch has to come back as an error
  // result.
  EXPECT_FALSE(verifyRootHash(ctx, *client, proof, testpki::publicKeyOf(testpki::makeEd25519Key())));
}

TEST_F(LogWorld, Search) {
  // A separate log is used because the fixture's entries were added without an artifact hash.
  // Serving it on the same server lets the existing client reach it.
  testing::FakeLog searchable;
  const std::string hash(64, 'c');
  const auto a = searchable.add("first", hash);
  searchable.add("unrelated", std::string(64, 'd'));
  const auto b = searchable.add("second", hash);
  searchable.serve(server);

  auto found = GetRekorEntries(*client, hash);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  // Results are full 80-digit entry IDs in the order the entries were added, without the entry
  // recorded under the other hash.
  EXPECT_EQ(*found, (std::vector<std::string>{a.entryID, b.entryID}));
  const auto posted = server.requests("/api/v1/index/retrieve");
  ASSERT_EQ(posted.size(), 1u);
  // The caller passes bare hex digits, and the client adds the sha256: prefix before posting.
  EXPECT_EQ(json::parse(posted[0].body), (json{{"hash", "sha256:" + hash}}));

  auto none = GetRekorEntries(*client, std::string(64, 'e'));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "error searching rekor entries: no matching entries found");
  // An empty result is an error, not an empty list, and it carries the same sentinel as a failed
  // request.
  EXPECT_TRUE(is(none.error(), ErrorRekorSearch));

  server.route("POST", "/api/v1/index/retrieve", [](const HttpRequest&) { return testing::logError(500, "boom"); });
  auto failed = GetRekorEntries(*client, hash);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(is(failed.error(), ErrorRekorSearch));
  EXPECT_TRUE(failed.error().message().starts_with("error searching rekor entries: [POST /api/v1/index/retrieve][500]"))
      << failed.error().message();
  // The client's error is quoted, not kept: the chain ends at the sentinel.
  ASSERT_NE(failed.error().cause(), nullptr);
  EXPECT_EQ(failed.error().cause()->cause(), nullptr);
}

// Real entries of the public log, served as recorded, checked with its key.
class RealLog : public LogWorld {
 protected:
  // Runs after LogWorld::SetUp and replaces its entry and log info routes. The proof route is left
  // as it was, so consistency proofs are still answered by the fake log.
  void serveReal(const std::string& entryFile, const std::string& loginfoFile) {
    const std::string entry = readFile(kVectors / "rekor-entries" / entryFile);
    const std::string info = readFile(kVectors / "checkpoint" / loginfoFile);
    // The text is captured by value because the local string ends with this function while the
    // route lives on. The wildcard gives the same record for any ID, so a mismatch must be noticed
    // by the client.
    server.route("GET", "/api/v1/log/entries/*", [entry](const HttpRequest&) {
      return HttpResponse{200, "application/json", entry};
    });
    server.route("GET", kInfoPath, [info](const HttpRequest&) { return HttpResponse{200, "application/json", info}; });
    trustKeyPem(readFile(kVectors / "trust/rekor.pub"));
  }
};

TEST_F(RealLog, RecordedEntries) {
  const std::string uuid27 = "86407f5cc9c6f0d1a84fede6cfe1265fe0b3e1a4e21b4c0695e4a021ec11338f";
  const std::string uuid79 = "aee3c920bb1132e929ed20e1c194579a60e95849f7a554e0033fdd26ee221629";
  // Kept in a named string because the rows hold its c_str() pointer, which is valid only while
  // the string lives.
  const std::string info27 = "rekor-2605736670972794746-23083062.loginfo.json";
  struct Case {
    const char* entryFile;
    const char* loginfo;
    std::string id;
    std::string want;  // "" passes; else a part of the message
  } cases[] = {
      {"27246492-hashedrekord.json", info27.c_str(), uuid27, ""},
      {"27246492-hashedrekord.key80.json", info27.c_str(), uuid27, ""},
      {"27246492-hashedrekord.key80.json", info27.c_str(), "24296fb24b8ad77a" + uuid27, ""},
      {"27246492-hashedrekord.key-upper.json", info27.c_str(), uuid27, "expected matching UUID"},
      {"27246492-hashedrekord.tampered-set.json", info27.c_str(), uuid27, "unable to verify"},
      // The body no longer hashes to the UUID: refused before the tree head.
      {"27246492-hashedrekord.tampered-body.json", info27.c_str(), uuid27,
       "log entry body does not match its UUID: leaf hash "},
      // An older proof of another leaf: its tree is smaller than the head,
      // and no consistency proof exists.
      {"27246492-hashedrekord.tampered-proof-other-leaf.json", info27.c_str(), uuid27, ": error verifying root hash"},
      {"79571823-hashedrekord.json", "rekor-2605736670972794746-75408393.loginfo.json", uuid79, ""},
      {"79571823-hashedrekord.tampered-proof-bitflip.json", "rekor-2605736670972794746-75408393.loginfo.json", uuid79,
       ": verifying inclusion proof"},
      // The right record under a head of another size that has no proof.
      {"27246492-hashedrekord.json", "rekor-2605736670972794746-23082684.loginfo.json", uuid27,
       "inclusion proof returned a tree size larger than the verified tree size"},
  };
  for (const auto& c : cases) {
    serveReal(c.entryFile, c.loginfo);
    // Some rows ask by UUID for a record keyed with 80 digits, and one asks with the tree ID in
    // front. The tree ID there is shard 2's number in hex.
    auto got = verify(c.id);
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << c.entryFile << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.entryFile;
      EXPECT_NE(got.error().message().find(c.want), std::string::npos) << c.entryFile << ": " << got.error().message();
    }
  }
}

}  // namespace
}  // namespace quillet::tlog

namespace quillet::tlog {
namespace {

// Tree IDs are decimal text here, as in the log info, while an entry ID holds the same number as
// its first 16 hex digits: 2605736670972794746 is 24296fb24b8ad77a.
constexpr const char* kActiveTree = "1193050959916656506";
constexpr const char* kShard1 = "3904496407287907110";
constexpr const char* kShard2 = "2605736670972794746";

std::string checkpointText(const std::string& name) { return readFile(kVectors / "checkpoint" / name); }

// One tree as the log info lists it, its size and root read from its head.
json treeInfo(const std::string& treeID, const std::string& head) {
  auto parsed = parseSignedTreeHead(head);
  // Throws because GoogleTest's fatal assertions work only in functions returning void. An
  // unreadable head thus fails the test at once instead of building a broken listing.
  if (!parsed) throw std::runtime_error("tree head of " + treeID + ": " + parsed.error().message());
  return json{{"rootHash", hex::encode(parsed->rootHash)},
              {"signedTreeHead", head},
              {"treeID", treeID},
              {"treeSize", parsed->treeSize}};
}

// A recorded entry answer keyed by `key` instead.
std::string rekeyed(const std::string& entryFile, const std::string& key) {
  const json recorded = json::parse(readFile(kVectors / "rekor-entries" / entryFile));
  return json{{key, recorded.begin().value()}}.dump();
}

// The public log today: the active tree at its recorded head, and the
// inactive shards listed with the heads a case gives (shard 1 has no real
// head on record: a stand-in that parses but is signed by nobody).
class ShardedRealLog : public LogWorld {
 protected:
  // Sets all three routes and the key again, so each table row starts from a complete server state
  // whatever the previous row served.
  void serve(const std::string& entryAnswer, const std::vector<json>& shards) {
    json info = treeInfo(kActiveTree, checkpointText("rekor-1193050959916656506-1340288195.txt"));
    info["inactiveShards"] = shards;
    server.route("GET", "/api/v1/log/entries/*", [entryAnswer](const HttpRequest&) {
      return HttpResponse{200, "application/json", entryAnswer};
    });
    server.route("GET", kInfoPath, [text = info.dump()](const HttpRequest&) {
      return HttpResponse{200, "application/json", text};
    });
    // No consistency proof is available in this setup, so a run that needs one fails with the bad
    // request error and leaves one counted request. That makes the choice of head visible.
    server.route("GET", kProofPath, [](const HttpRequest&) { return testing::logError(400, "no such proof"); });
    trustKeyPem(readFile(kVectors / "trust/rekor.pub"));
  }
  static json shard1() {
    // Builds the checkpoint layout: origin line with tree ID, size, base64 root, blank line, then
    // the signature line. The filler bytes decode as base64, so the listing is readable, but an
    // entry placed in this shard fails the signature check.
    return treeInfo(kShard1, std::string("rekor.sigstore.dev - ") + kShard1 + "\n4163431\n" +
                                 base64::encode(Bytes(32, 7)) + "\n\n\u2014 rekor.sigstore.dev " +
                                 base64::encode(Bytes(40, 1)) + "\n");
  }
  static json shard2(const std::string& checkpoint) { return treeInfo(kShard2, checkpointText(checkpoint)); }
};

TEST_F(ShardedRealLog, EntriesOfTheInactiveShardVerify) {
  const std::string uuid27 = "86407f5cc9c6f0d1a84fede6cfe1265fe0b3e1a4e21b4c0695e4a021ec11338f";
  const std::string shard2Hex = "24296fb24b8ad77a";
  const std::string at27 = "rekor-2605736670972794746-23083062.txt";
  // proofRequests defaults to 0, so only rows whose head is larger than the proof's tree need to
  // give it.
  struct Case {
    const char* what;
    std::string answer;
    std::vector<json> shards;
    std::string want;  // "" passes; else a part of the message
    size_t proofRequests = 0;
  };
  const Case cases[] = {
      {"27246492 at its shard's recorded head",
       readFile(kVectors / "rekor-entries/27246492-hashedrekord.key80.json"),
       {shard1(), shard2(at27)},
       ""},
      {"79571823 keyed by its 80-digit ID",
       rekeyed("79571823-hashedrekord.json",
               shard2Hex + "aee3c920bb1132e929ed20e1c194579a60e95849f7a554e0033fdd26ee221629"),
       {shard2("rekor-2605736670972794746-75408393.txt"), shard1()},
       ""},
      {"27246114 (DSSE)",
       rekeyed("27246114-dsse.json", shard2Hex + "89c3d014e9f182928f36e0cfa4ea087b56e578e1370c295d48b6d633985976c2"),
       {shard1(), shard2("rekor-2605736670972794746-23082684.txt")},
       ""},
      {"27244980 (in-toto 0.0.2)",
       rekeyed("27244980-intoto-0.0.2.json",
               shard2Hex + "dcf9c153efd9b94192d6dedb5bd1b4595f277b1ac5da87aba7deea97c081b8b0"),
       {shard1(), shard2("rekor-2605736670972794746-23081551.txt")},
       ""},
      // An entry of the active tree takes the current head, shards or not.
      {"1462192450 of the active tree",
       rekeyed("1462192450-hashedrekord.json",
               "108e9186e8c5677a2cfc86c61162178d2d871fb8e6e97658da48022f7d3dd82708b00c99a520a29e"),
       {shard1(), shard2(at27)},
       ""},
      {"shard 2 left out",
       readFile(kVectors / "rekor-entries/27246492-hashedrekord.key80.json"),
       {shard1()},
       "entry's tree 2605736670972794746 is neither the log's active tree 1193050959916656506 nor one of its "
       "inactive shards: error verifying root hash"},
      {"keyed by shard 1's tree ID",
       rekeyed("27246492-hashedrekord.json", "362f8ecba72f4326" + uuid27),
       {shard1(), shard2(at27)},
       "signature on tree head did not verify: error verifying root hash"},
      {"shard 2's head with a bad signature",
       readFile(kVectors / "rekor-entries/27246492-hashedrekord.key80.json"),
       {shard1(), shard2("rekor-2605736670972794746-23083062.bad-signature.txt")},
       "signature on tree head did not verify: error verifying root hash"},
      {"shard 2 listed twice",
       readFile(kVectors / "rekor-entries/27246492-hashedrekord.key80.json"),
       {shard2(at27), shard2(at27)},
       "log info lists inactive shard 2605736670972794746 more than once"},
      // A later head of the shard: the test log has no consistency proof.
      {"shard 2's head later than the proof",
       readFile(kVectors / "rekor-entries/27246492-hashedrekord.key80.json"),
       {shard1(), shard2("rekor-2605736670972794746-75610772.txt")},
       "getLogProofBadRequest",
       1},
      // A 64-digit key is read as today: against the active head.
      {"64-digit key",
       readFile(kVectors / "rekor-entries/27246492-hashedrekord.json"),
       {shard1(), shard2(at27)},
       "getLogProofBadRequest",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    serve(c.answer, c.shards);
    // key() refers into the temporary parsed object, so it is copied into a string within the same
    // statement.
    const std::string key = json::parse(c.answer).begin().key();
    // The last 64 digits are the UUID for both key lengths: an 80-digit key loses its 16-digit
    // tree ID and a 64-digit key is kept whole. The tree is therefore learned from the answer's
    // key, not from the request.
    auto got = verify(key.substr(key.size() - 64));  // the UUID, as a search may give it
    EXPECT_EQ(count(kInfoPath), 1u);
    EXPECT_EQ(count(kProofPath), c.proofRequests);
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message();
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message().find(c.want), std::string::npos) << got.error().message();
  }
  // The consistency proof asked for names the shard: the entry's own tree.
  serve(readFile(kVectors / "rekor-entries/27246492-hashedrekord.key80.json"),
        {shard1(), shard2("rekor-2605736670972794746-75610772.txt")});
  // The proof is for size 23083062 and the listed head has size 75610772, so a consistency proof
  // is needed and the run fails on the 400 answer. Only the request it sent is of interest.
  ASSERT_FALSE(verify(uuid27).has_value());
  const auto proofs = server.requests(kProofPath);
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(proofs[0].queryValue("firstSize"), "23083062");
  EXPECT_EQ(proofs[0].queryValue("lastSize"), "75610772");
  // The tree ID goes into the query in decimal, although the entry ID carries it in hex.
  EXPECT_EQ(proofs[0].queryValue("treeID"), kShard2);
}

}  // namespace
}  // namespace quillet::tlog

namespace quillet::tlog {
namespace {

// The test log with an inactive shard (same key, its own tree and tree ID)
// beside its active tree.
class ShardedLogWorld : public LogWorld {
 protected:
  void SetUp() override {
    // The base step must come first: it fills the active log, starts the server and creates the
    // client. GoogleTest calls only the most derived SetUp, so leaving this out would skip all of
    // that.
    LogWorld::SetUp();
    // The shard has six leaves like the active tree, but with other bodies. Sizes agree and roots
    // differ, so taking the wrong tree's head shows up as a root mismatch and not as a size
    // difference.
    for (int i = 0; i < 6; ++i) shardEntries.push_back(shard.add("old entry " + std::to_string(i)));
    log.addInactiveShard(shard);
  }
  // Base class members are constructed before this one, so log.key() is available here. The shard
  // is also destroyed before the server in the base, which is why the server must already be
  // stopped in TearDown.
  FakeLog shard{log.key(), FakeLog::kInactiveShardTreeID, FakeLog::kInactiveShardIndexOffset};
  std::vector<FakeLog::Entry> shardEntries;
};

TEST_F(ShardedLogWorld, ShardEntriesMeetTheirShardsHead) {
  const auto other = testpki::makeEcKey();
  const std::string shardID = std::to_string(FakeLog::kInactiveShardTreeID);
  struct Case {
    const char* what;
    // The first argument alters the active log's answers, including the whole log info with its
    // shard list. The second alters the shard's own: its proofs, its head and its single item in
    // that list.
    std::function<void(FakeLog::Faults& active, FakeLog::Faults& shard)> faults;
    std::string want;  // "" passes; else a part of the message
    size_t proofRequests;
  };
  const Case cases[] = {
      {"at the shard's final size", [](auto&, auto&) {}, "", 0},
      {"older proof, consistency proof in the shard", [](auto&, auto& s) { s.proofSize = 4; }, "", 1},
      {"shard head signed by another key", [&](auto&, auto& s) { s.headSigner = other; },
       "signature on tree head did not verify", 0},
      {"shard head with a wrong root", [](auto&, auto& s) { s.headRoot = Bytes(32, 0xab); },
       "root hash returned from server does not match inclusion proof hash", 0},
      {"shard head smaller than the proof", [](auto&, auto& s) { s.headSize = 3; },
       "inclusion proof returned a tree size larger than the verified tree size", 0},
      {"bad consistency proof",
       [](auto&, auto& s) {
         // The smaller proof size is what makes a consistency proof necessary; with equal sizes
         // the altered hash would never be requested.
         s.proofSize = 4;
         s.editConsistency = [](json& a) { a["hashes"][0] = std::string(64, '0'); };
       },
       "second root hash mismatch", 1},
      {"shard unlisted", [](auto& a, auto&) { a.editLogInfo = [](json& i) { i.erase("inactiveShards"); }; },
       "entry's tree " + shardID +
           " is neither the log's active tree 1193050959916656506 nor one of its "
           "inactive shards",
       0},
      {"shard listed under another tree ID", [](auto&, auto& s) { s.editLogInfo = [](json& i) { i["treeID"] = "7"; }; },
       "is neither the log's active tree", 0},
      {"shard listed twice",
       [](auto& a, auto&) { a.editLogInfo = [](json& i) { i["inactiveShards"].push_back(i["inactiveShards"][0]); }; },
       "log info lists inactive shard " + shardID + " more than once", 0},
      {"shard listed without a head",
       [](auto&, auto& s) { s.editLogInfo = [](json& i) { i.erase("signedTreeHead"); }; },
       "inactive shard " + shardID + " has no signed tree head", 0},
      {"active tree ID that is no number", [](auto& a, auto&) { a.editLogInfo = [](json& i) { i["treeID"] = "0x1"; }; },
       "reading the log's active tree ID: tree ID \"0x1\" is not a signed 64-bit decimal number", 0},
      // Without the active tree's ID the entry's tree cannot be told apart:
      // the current head is used, as before shards.
      {"log info without the active tree ID",
       [](auto& a, auto&) { a.editLogInfo = [](json& i) { i.erase("treeID"); }; },
       "root hash returned from server does not match inclusion proof hash", 0},
      {"active tree's head where the shard's belongs",
       [](auto& a, auto&) {
         // Both trees have size 6, so the copied head passes the size and signature checks and is
         // caught by comparing roots, with no proof request.
         a.editLogInfo = [](json& i) { i["inactiveShards"][0]["signedTreeHead"] = i["signedTreeHead"]; };
       },
       "root hash returned from server does not match inclusion proof hash", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both sets start empty for each row and are installed below even when unchanged, which clears
    // what the previous row left on either log.
    FakeLog::Faults active, old;
    c.faults(active, old);
    log.setFaults(active);
    shard.setFaults(old);
    // Leaf 3 is the last one within a tree of 4, so it has an inclusion proof at both the full
    // size and the reduced size used by some rows.
    auto got = verify(shardEntries[3].uuid);
    EXPECT_EQ(server.requests().size(), 2 + c.proofRequests);  // the entry, the log info, any proof
    EXPECT_EQ(count(kInfoPath), 1u);
    EXPECT_EQ(count(kProofPath), c.proofRequests);
    // With no proof request the loop body does not run; the count above already covers that case.
    for (const auto& r : server.requests(kProofPath)) EXPECT_EQ(r.queryValue("treeID"), shardID);
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->logIndex, shardEntries[3].index + FakeLog::kInactiveShardIndexOffset);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message().find(c.want), std::string::npos) << got.error().message();
    // Problems in choosing the shard, such as an unlisted or repeated one, are wrapped like a
    // failed signature or root comparison.
    EXPECT_TRUE(got.error().message().ends_with(": error verifying root hash")) << got.error().message();
  }
}

// Entries of the active tree are checked as they were before shards: the
// current head, consistency proofs without a tree ID, the same requests.
TEST_F(ShardedLogWorld, ActiveEntriesAsBefore) {
  // The unset value leaves the proof at the full size 6, where the roots are compared directly;
  // the value 4 forces a consistency proof.
  for (std::optional<std::int64_t> proofSize : {std::optional<std::int64_t>(), std::optional<std::int64_t>(4)}) {
    FakeLog::Faults f;
    f.proofSize = proofSize;
    log.setFaults(f);
    for (const std::string& id : {entries[2].uuid, entries[2].entryID}) {
      auto got = verify(id);
      ASSERT_TRUE(got.has_value()) << id << ": " << got.error().message();
      const auto all = server.requests();
      // The size is asserted before indexing, since all[2] exists only when a consistency proof
      // was requested.
      ASSERT_EQ(all.size(), proofSize ? 3u : 2u);
      EXPECT_EQ(all[0].path, "/api/v1/log/entries/" + id);
      // target includes the query string, so this also shows that the log info is asked for
      // without parameters.
      EXPECT_EQ(all[1].target, "/api/v1/log");
      if (proofSize) {
        EXPECT_EQ(all[2].target, "/api/v1/log/proof?firstSize=4&lastSize=6");
      }
    }
  }
  // A 64-digit key of a shard's entry is read as an active one: it meets the
  // active head, of another tree, and fails.
  FakeLog::Faults f;
  f.answerKey = shardEntries[5].uuid;
  // The fault goes on the shard, not on log, because the shard answers for its own entries.
  shard.setFaults(f);
  // The loop left a proof size of 4 on the active log, which is removed so that its head and
  // proofs are the plain ones again.
  log.clearFaults();
  auto got = verify(shardEntries[5].uuid);
  ASSERT_FALSE(got.has_value());
  // The bare UUID names no tree, so the active head is taken. Both trees have 6 leaves, so the
  // sizes match and the differing roots decide.
  EXPECT_EQ(got.error().message(),
            "root hash returned from server does not match inclusion proof hash: error verifying root hash");
}

}  // namespace
}  // namespace quillet::tlog
