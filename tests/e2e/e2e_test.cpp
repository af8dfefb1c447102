// The shipped quillet binary against a whole test world: a code-signing CA, a
// CT log, a transparency log served over TLS at the public log's host name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "pkg/provenance/codec/base64.h"
#include "tests/e2e/statement_maker.h"
#include "tests/e2e/world.h"
#include "tests/e2e/world_test.h"
#include "tests/support/bundle_maker.h"
#include "tests/support/fake_log.h"
#include "tests/support/files.h"

namespace quillet::e2e {
namespace {

namespace fs = std::filesystem;
using testing::lines;

// Compared as the tail or the whole of standard error, so its newline counts.
constexpr const char* kNoValidEntry = "verification failed: could not find a matching valid signature entry\n";
constexpr const char* kSuccess = "successfully verified VESK provenance\n";

// The ref is given in full, for example "refs/tags/v1.2.3", and is placed after the "@" as it
// stands.
std::string builderUri(const std::string& ref) {
  return testpki::workflowUri("torvane/brackenforge/.github/workflows/builder_go_vesk3.yml@" + ref);
}

// The identity block quillet shows; the values as they appear in the JSON
// text (escaped). The defaults are those of the test PKI's leaves.
struct ShownIdentity {
  std::string caller = "octo/app";
  std::string commit = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  std::string workflowRef = "/torvane/brackenforge/.github/workflows/builder_go_vesk3.yml@refs/tags/v1.2.3";
  std::string trigger = "push";
  std::string issuer = "https://token.actions.githubusercontent.com";

  // The values are joined in without any escaping, so a caller with characters that JSON output
  // escapes has to be passed in its escaped form. The blank after "at" and the one before the
  // opening brace belong to the compared text.
  std::string block() const {
    return "verified signature on VESK provenance produced at \n {\n"
           "\t\"caller\": \"" +
           caller +
           "\",\n"
           "\t\"commit\": \"" +
           commit +
           "\",\n"
           "\t\"job_workflow_ref\": \"" +
           workflowRef +
           "\",\n"
           "\t\"trigger\": \"" +
           trigger +
           "\",\n"
           "\t\"issuer\": \"" +
           issuer +
           "\"\n"
           "}\n";
  }
};

// Tests that run several cases replace world_ before each one but keep dir_. Files an earlier case
// left in the directory can therefore still be there, and a test that minds them has to remove
// them itself.
class EndToEnd : public WorldTest {
 protected:
  EndToEnd() : WorldTest("quillet-e2e") {}

  // The statement for the artifact, built from `environment`.
  nlohmann::json statementFor(const nlohmann::json& environment) const { return statement(artifactHash_, environment); }

  // Issues a leaf from `spec`, signs `stmt` with it, writes the provenance
  // file and logs the entry (after `adjust` changed it), found by the
  // artifact's hash. Gives the entry's log index.
  // `issuer` defaults to the world's CA.
  std::int64_t publish(const nlohmann::json& stmt, const testpki::LeafSpec& spec,
                       const std::function<void(EntrySpec&)>& adjust = {}, const testpki::TestCa* issuer = nullptr) {
    // The leaf's key signs the statement and its certificate goes into the entry, so the two match
    // unless `adjust` pulls them apart.
    const auto leaf = (issuer != nullptr ? *issuer : world().ca()).issue(spec);
    EntrySpec entry;
    entry.envelope = World::signedEnvelope(stmt, leaf.key);
    entry.certPem = leaf.pem();
    entry.searchedBy = artifactHash_;
    // Runs after the fields are filled and before either use of them, so an envelope changed here
    // reaches both the provenance file and the log. To make the file differ from the logged
    // envelope, a test overwrites provenance.json once this method has returned.
    if (adjust) adjust(entry);
    world().writeFile("provenance.json", entry.envelope);
    return world().addEntry(entry);
  }

  // Logs an entry of `stmt` signed by `leaf`, found by the artifact's hash,
  // and writes its envelope as the provenance file. Gives its log index.
  std::int64_t publishSignedBy(const nlohmann::json& stmt, const testpki::IssuedLeaf& leaf) {
    // Unlike publish, the caller keeps the leaf, which the bundle tests need for the certificate
    // they embed. Each call overwrites provenance.json, so a test that wants an earlier envelope
    // has to read it before calling again.
    EntrySpec entry;
    entry.envelope = World::signedEnvelope(stmt, leaf.key);
    entry.certPem = leaf.pem();
    entry.searchedBy = artifactHash_;
    world().writeFile("provenance.json", entry.envelope);
    return world().addEntry(entry);
  }
  // Takes the place of the plain envelope under the same file name, so the envelope has to be read
  // before the first bundle is written.
  void writeBundle(const nlohmann::ordered_json& bundle) { world().writeFile("provenance.json", bundle.dump()); }

  // What the trust loaders say about the settings the sandbox passes.
  std::string rekorWarning() const {
    // Expected once per entry checked, as the log's keys are loaded anew for each. It comes before
    // the CT warning, because the inclusion evidence is checked before the certificate's
    // timestamps.
    return "**Warning** Using a non-standard public key for Rekor: " + (dir_ / "rekor.pub").string() + "\n";
  }
  std::string ctWarning() const {
    // Appears only when an entry gets as far as the certificate's timestamps. Its presence or
    // absence in the expected text thus tells at which stage an entry was dropped.
    return "**Warning** Using a non-standard public key for verifying SCT: " + (dir_ / "ctfe.pub").string() + "\n";
  }
};

// Two refs are at play and do not depend on each other: `environment` holds the ref the source was
// built from, `signerRef` the ref at which the builder workflow ran, as named in the certificate.
struct SuccessCase {
  const char* name;
  nlohmann::json environment;
  std::string signerRef;
  std::string caller;
  std::vector<std::string> args;
};

TEST_F(EndToEnd, VerifiesBranchTagAndVersionBuilds) {
  // With no arguments the expected branch is main, so the release build needs --branch. A
  // versioned tag is compared only in the parts given: "v1.4" accepts v1.4.2. The last case
  // accepts a builder run at refs/heads/main for this one caller; the same ref is refused for
  // octo/app in RejectedIdentityIsStillShown.
  const std::vector<SuccessCase> cases = {
      {"branch build", branchBuild("refs/heads/main"), "refs/tags/v1.2.3", "octo/app", {}},
      {"tag", tagBuild("refs/tags/v1.4.2", "refs/heads/main"), "refs/tags/v1.2.3", "octo/app", {"--tag", "v1.4.2"}},
      {"version",
       tagBuild("refs/tags/v1.4.2", "refs/heads/main"),
       "refs/tags/v1.2.3",
       "octo/app",
       {"--versioned-tag", "v1.4"}},
      {"other branch", branchBuild("refs/heads/release"), "refs/tags/v1.2.3", "octo/app", {"--branch", "release"}},
      {"test repository signed at the builder's main",
       branchBuild("refs/heads/main"),
       "refs/heads/main",
       "torvane/pallister",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, so that the entry just published is the one the run reports.
    world_.emplace(World::make(dir_));
    auto spec = world().leafSpec();
    spec.uris = {builderUri(c.signerRef)};
    // The caller goes into the certificate here and is given again to verify as the expected
    // source, so both sides of the comparison agree.
    spec.extensions = testpki::workflowExtensions("https://token.actions.githubusercontent.com", "push",
                                                  "4b825dc642cb6eb9a060e54bf8d69288fbee4904", c.caller);
    const auto stmt = statementFor(c.environment);
    const auto index = publish(stmt, spec);
    const auto r = verify(c.args, c.caller);

    ShownIdentity shown;
    shown.caller = c.caller;
    shown.workflowRef = "/torvane/brackenforge/.github/workflows/builder_go_vesk3.yml@" + c.signerRef;
    // The whole of standard error is compared, so one extra or missing line, or a changed order,
    // fails the case.
    EXPECT_EQ(r.err, rekorWarning() + ctWarning() + "Verified against tlog entry " + std::to_string(index) + "\n" +
                         shown.block() + kSuccess);
    // Standard output carries the statement and nothing else: compact JSON with one newline at the
    // end.
    EXPECT_EQ(r.out, stmt.dump() + "\n");
    EXPECT_EQ(r.status, 0);
  }
}

// The trust material from the mirror the local copy names: the first run
// updates the copy over one connection to the mirror, the next one reads the
// copy alone. Nothing about the repository reaches standard error.
TEST_F(EndToEnd, TrustFromTheMirrorColdThenWarm) {
  // Has to come before the first verify, which then starts from the local copy that names the
  // mirror.
  world().trustFromMirror();
  auto spec = world().leafSpec();
  spec.uris = {builderUri("refs/tags/v1.2.3")};
  const auto stmt = statementFor(branchBuild("refs/heads/main"));
  const auto index = publish(stmt, spec);
  // The order matters: the warm run reads what the cold one saved, which is why the world is not
  // replaced between the two.
  for (const bool cold : {true, false}) {
    SCOPED_TRACE(cold ? "cold" : "warm");
    const auto r = verify();
    EXPECT_EQ(r.err,
              "Verified against tlog entry " + std::to_string(index) + "\n" + ShownIdentity{}.block() + kSuccess);
    EXPECT_EQ(r.out, stmt.dump() + "\n");
    EXPECT_EQ(r.status, 0);
    // Collects connection numbers instead of counting lines, so several lines that share a number
    // count as one connection. The expected 0 for the warm run holds because the list read here
    // covers that run alone.
    std::set<std::string> mirrorConnections;
    std::ifstream connections(dir_ / "connections");
    // Each line is a number, a host and a remainder. Reading the remainder with getline moves the
    // stream to the next line, so the following number is not taken from the middle of this one.
    for (std::string number, host, rest; connections >> number >> host && std::getline(connections, rest);) {
      if (host == kMirrorHost) mirrorConnections.insert(number);
    }
    EXPECT_EQ(mirrorConnections.size(), cold ? 1u : 0u);
  }
}

// A statement that cannot be written is a failure, never a success.
TEST_F(EndToEnd, StatementThatCannotBeWrittenFails) {
  const struct {
    StdoutTo to;
    const char* why;
  } cases[] = {
      {StdoutTo::kClosed, "bad file descriptor"},
      {StdoutTo::kFull, "no space left on device"},
      {StdoutTo::kBrokenPipe, "broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    world_.emplace(World::make(dir_));
    // dir_ stays the same from case to case, so a pipe that an earlier case left behind is cleared
    // before the next run.
    fs::remove(dir_ / "stdout-pipe");
    const auto index = publish(statementFor(branchBuild("refs/heads/main")), world().leafSpec());
    const auto r = verify({}, "github.com/octo/app", c.to);
    // The entry and the identity are reported before the statement is written, so they still
    // appear. The success line is replaced by the failure, with the system's reason at its end.
    EXPECT_EQ(r.err, rekorWarning() + ctWarning() + "Verified against tlog entry " + std::to_string(index) + "\n" +
                         ShownIdentity().block() + "verification failed: writing the statement: " + c.why + "\n");
    // The same status as a failed verification, so a caller that looks only at the exit status
    // does not take lost output for success.
    EXPECT_EQ(r.status, 2);
  }
}

// An air-gapped machine with a prepared local copy on a read-only mount:
// verification works from the copy alone, with one warning line.
TEST_F(EndToEnd, TrustFromAReadOnlyLocalCopy) {
  world().trustFromMirror();
  const auto stmt = statementFor(branchBuild("refs/heads/main"));
  const auto index = publish(stmt, world().leafSpec());
  const std::string verified =
      "Verified against tlog entry " + std::to_string(index) + "\n" + ShownIdentity{}.block() + kSuccess;
  ASSERT_EQ(verify().err, verified);  // prepares the copy
  // Follows the first run, because from here on nothing can be saved: the second run has just what
  // that first one stored.
  world().readOnlyLocalCopy();
  const auto r = verify();
  // The warning is pinned at both ends only. Between them stands the reason the database could not
  // be opened, whose wording is left free.
  const std::string head = "**Warning** The local TUF copy is read-only (opening " + (dir_ / "tuf" / "tuf.db").string();
  const std::string tail = "), using it without saving\n";
  ASSERT_TRUE(r.err.starts_with(head)) << r.err;
  const size_t lineEnd = r.err.find(tail);
  ASSERT_NE(lineEnd, std::string::npos) << r.err;
  // The tail is 27 characters long and ends in the newline. The first newline of the output
  // therefore has to sit at lineEnd + 26, which fails if the reason in the middle spans lines, and
  // the ordinary output begins at lineEnd + 27.
  EXPECT_EQ(r.err.find('\n'), lineEnd + tail.size() - 1) << r.err;  // one line
  EXPECT_EQ(r.err.substr(lineEnd + tail.size()), verified);
  EXPECT_EQ(r.out, stmt.dump() + "\n");
  EXPECT_EQ(r.status, 0);
  std::ifstream connections(dir_ / "connections");
  // An attempt that fell back to the copy only after asking the mirror would still give the right
  // output, so the connections are looked at as well.
  for (std::string number, host, rest; connections >> number >> host && std::getline(connections, rest);) {
    EXPECT_NE(host, kMirrorHost);
  }
}

TEST_F(EndToEnd, FailingFirstEntryIsPassedOverSilently) {
  const auto stmt = statementFor(branchBuild("refs/heads/main"));
  // The first entry's certificate comes from a CA nobody trusts.
  const auto stranger = testpki::TestCa::make();
  // The same leaf specification as the good entry, so the issuing CA is what sets the two
  // certificates apart.
  const auto bad = stranger.issue(world().leafSpec());
  EntrySpec first;
  first.envelope = World::signedEnvelope(stmt, bad.key);
  first.certPem = bad.pem();
  first.searchedBy = artifactHash_;
  // Logged before the good entry, which gives it the lower index. Were it the later one, the run
  // could succeed without ever looking at it, and the test would show nothing.
  const auto failing = world().addEntry(first);
  // Besides logging the second entry, this writes the provenance file, signed with the good leaf's
  // key. The failing entry was added directly and wrote no file.
  const auto good = publish(stmt, world().leafSpec());

  const auto r = verify();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, stmt.dump() + "\n");
  // Each entry loads the log's keys; only the second gets as far as the SCTs.
  EXPECT_EQ(r.err, rekorWarning() + rekorWarning() + ctWarning() + "Verified against tlog entry " +
                       std::to_string(good) + "\n" + ShownIdentity{}.block() + kSuccess);
  EXPECT_LT(failing, good);
}

TEST_F(EndToEnd, TreeHeadAheadOfTheProofNeedsAConsistencyProof) {
  const auto stmt = statementFor(branchBuild("refs/heads/main"));
  publish(stmt, world().leafSpec());
  // Comes after publishing, so the entry's inclusion proof is for the tree as it was then, while
  // the head the log reports covers five more entries.
  world().growTreeAfterProofs(5);
  const auto r = verify();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, stmt.dump() + "\n");
  // The tree at the time of the proof: the entries the world starts with plus the one just
  // published. With n earlier entries the request has to ask for firstSize n + 1 and lastSize n +
  // 6.
  const auto proofSize = World::kEarlierEntries + 1;
  EXPECT_NE(r.requests.find("GET /api/v1/log/proof?firstSize=" + std::to_string(proofSize) +
                            "&lastSize=" + std::to_string(proofSize + 5) + "\n"),
            std::string::npos)
      << r.requests;
}

constexpr const char* kActiveTreeHex = "108e9186e8c5677a";
constexpr const char* kShardTreeHex = "24296fb24b8ad77a";
// The same number as kShardTreeHex, written in decimal. Entry paths name the tree in hexadecimal
// and the treeID query parameter in decimal, so the two constants have to be changed together.
constexpr const char* kShardTreeID = "2605736670972794746";

// An entry of the active tree makes the requests it always made: the search,
// the entry, the log info, and a consistency proof (naming no tree) only
// when the head is ahead of the proof.
TEST_F(EndToEnd, ActiveTreeEntryRequestsAsBefore) {
  const auto stmt = statementFor(branchBuild("refs/heads/main"));
  // With 0 the head and the proof have the same size and can be compared directly; with 5 the
  // client has to bridge the gap, which costs the fourth request.
  for (const std::int64_t grow : {0, 5}) {
    SCOPED_TRACE(grow);
    world_.emplace(World::make(dir_));
    const auto index = publish(stmt, world().leafSpec());
    world().growTreeAfterProofs(grow);
    const auto r = verify();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, rekorWarning() + ctWarning() + "Verified against tlog entry " + std::to_string(index) + "\n" +
                         ShownIdentity{}.block() + kSuccess);
    const auto asked = lines(r.requests);
    // Stops the test here on a wrong count, since the indexing below would otherwise read past the
    // end of the list.
    ASSERT_EQ(asked.size(), grow > 0 ? 4u : 3u) << r.requests;
    EXPECT_EQ(asked[0], "POST /api/v1/index/retrieve");
    EXPECT_TRUE(asked[1].starts_with(std::string("GET /api/v1/log/entries/") + kActiveTreeHex)) << asked[1];
    // The entry's name is 80 hexadecimal digits: 16 for the tree ID checked above and 64 for a
    // 32-byte hash. A request with the bare hash would be 16 characters short.
    EXPECT_EQ(asked[1].size(), std::string("GET /api/v1/log/entries/").size() + 80);
    EXPECT_EQ(asked[2], "GET /api/v1/log");
    if (grow > 0) {
      const auto size = World::kEarlierEntries + 1;
      // The request line is compared whole, so an added treeID parameter would fail here, while
      // the shard test below requires one.
      EXPECT_EQ(asked[3],
                "GET /api/v1/log/proof?firstSize=" + std::to_string(size) + "&lastSize=" + std::to_string(size + grow));
    }
  }
}

// An entry logged before the log's active tree began: its inclusion proof
// is tied to its own shard's final head as the log info lists it.
TEST_F(EndToEnd, InactiveShardEntryVerifiesAgainstItsShardsHead) {
  const auto stmt = statementFor(branchBuild("refs/heads/main"));
  // Handed to publish as its `adjust`, so the entry is marked before it is logged.
  const auto inShard = [](EntrySpec& e) { e.inInactiveShard = true; };
  for (const std::int64_t grow : {0, 4}) {
    SCOPED_TRACE(grow);
    world_.emplace(World::make(dir_));
    const auto index = publish(stmt, world().leafSpec(), inShard);
    // Grows the shard, not the active tree, so that the gap opens between the entry's proof and
    // its own shard's head.
    world().growShardAfterProofs(grow);
    const auto r = verify();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, stmt.dump() + "\n");
    EXPECT_EQ(r.err, rekorWarning() + ctWarning() + "Verified against tlog entry " + std::to_string(index) + "\n" +
                         ShownIdentity{}.block() + kSuccess);
    // Shows that the entry really landed in the shard: its index lies below the offset at which
    // the active tree's indexes begin.
    EXPECT_LT(index, testing::FakeLog::kGlobalIndexOffset);
    const auto asked = lines(r.requests);
    ASSERT_EQ(asked.size(), grow > 0 ? 4u : 3u) << r.requests;
    EXPECT_EQ(asked[0], "POST /api/v1/index/retrieve");
    EXPECT_TRUE(asked[1].starts_with(std::string("GET /api/v1/log/entries/") + kShardTreeHex)) << asked[1];
    EXPECT_EQ(asked[2], "GET /api/v1/log");
    if (grow > 0) {
      const auto size = World::kEarlierEntries + 1;
      // The tree has to be named here, since the sizes refer to the shard. Without treeID the
      // request would read like the active tree's one in the test above.
      EXPECT_EQ(asked[3], "GET /api/v1/log/proof?firstSize=" + std::to_string(size) +
                              "&lastSize=" + std::to_string(size + grow) + "&treeID=" + kShardTreeID);
    }
  }
}

TEST_F(EndToEnd, BrokenShardHeadsAndProofsFail) {
  const auto stmt = statementFor(branchBuild("refs/heads/main"));
  // The wrong root is tried on both routes: at growth 0 it is compared with the proof's root
  // directly, at growth 4 through a consistency proof. The bad consistency proof needs growth,
  // because with equal sizes no such proof is requested.
  const struct {
    const char* name;
    ShardFault fault;
    std::int64_t grow;
  } cases[] = {
      {"shard head signed by another key", ShardFault::kForeignHeadKey, 0},
      {"shard head with a wrong root", ShardFault::kWrongRoot, 0},
      {"shard head with a wrong root, ahead of the proof", ShardFault::kWrongRoot, 4},
      {"bad consistency proof in the shard", ShardFault::kBadConsistency, 4},
      {"shard not listed", ShardFault::kUnlisted, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.emplace(World::make(dir_));
    publish(stmt, world().leafSpec(), [](EntrySpec& e) { e.inInactiveShard = true; });
    world().growShardAfterProofs(c.grow);
    world().breakShard(c.fault);
    const auto r = verify();
    // One log-key warning and no CT warning: the entry is dropped over its inclusion evidence,
    // before the certificate's timestamps are looked at.
    EXPECT_EQ(r.err, rekorWarning() + kNoValidEntry);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
  // A broken shard does not touch entries of the active tree.
  world_.emplace(World::make(dir_));
  // Published without the shard mark, so this entry's proof rests on the active tree alone. The
  // shard's head is broken all the same, and the run has to succeed.
  publish(stmt, world().leafSpec());
  world().breakShard(ShardFault::kForeignHeadKey);
  EXPECT_EQ(verify().status, 0);
}

struct TrustFailure {
  const char* name;
  // Whether the entry gets as far as the certificate's timestamps (whose key
  // loading announces itself on standard error).
  bool reachesTimestamps;
  // Runs before the leaf is issued, so it can change the world as well as the certificate to come.
  // `adjust` runs later, once the envelope is signed and the entry filled in.
  std::function<void(World&, testpki::LeafSpec&)> prepare;
  std::function<void(EntrySpec&)> adjust;
  const testpki::TestCa* issuer = nullptr;  // the world's CA when null
  bool provenanceByStranger = false;        // the provenance file signed by another key than the logged one
};

TEST_F(EndToEnd, EveryTrustFailureEndsWithNoValidEntry) {
  // Cases hold plain pointers to this log and to the CA below, so both are declared ahead of the
  // table and live until the test ends.
  const testpki::CtLog strangerLog = testpki::CtLog::make();
  const testpki::TestCa strangerCa = testpki::TestCa::make();
  const auto stmt = statementFor(branchBuild("refs/heads/main"));
  const auto nothing = [](World&, testpki::LeafSpec&) {};
  // The flag records the order of the checks. Inclusion evidence, the entry's own shape and
  // signature, the certificate chain and the issuer extension fail before the CT key is loaded.
  // The SCTs, the comparison with the provenance file and the check of the logging time come after
  // it. Moving a check across that point changes the expected standard error. The two time cases
  // use one second before the leaf's validity and 601 seconds after its start.
  const std::vector<TrustFailure> cases = {
      {"inclusion proof does not lead to the root", false, nothing,
       [](EntrySpec& e) { e.corruptInclusionProof = true; }},
      {"entry timestamp signed by another key", false, nothing, [](EntrySpec& e) { e.foreignEntryTimestamp = true; }},
      {"checkpoint signed by another key",
       false,
       [](World& w, testpki::LeafSpec&) { w.signCheckpointsWithForeignKey(); },
       {}},
      {"entry of another version", false, nothing, [](EntrySpec& e) { e.apiVersion = "0.0.2"; }},
      {"entry with the certificate and its issuer", false, nothing,
       [&](EntrySpec& e) { e.certPem += testpki::certPem(world().ca().intermediate()); }},
      {"logged envelope signed by another key", false, nothing,
       [&](EntrySpec& e) { e.envelope = World::signedEnvelope(stmt, testpki::makeEcKey()); }},
      {"intermediate left out of the trusted material",
       false,
       [](World& w, testpki::LeafSpec&) { w.leaveIntermediateOutOfTrust(); },
       {}},
      {"certificate from a CA nobody trusts", false, nothing, {}, &strangerCa},
      {"certificate without the code-signing usage",
       false,
       [](World&, testpki::LeafSpec& s) { s.extendedKeyUsage = "serverAuth"; },
       {}},
      {"issuer extension in other letter case",
       false,
       [](World&, testpki::LeafSpec& s) {
         // Only the letter case of the host differs. Host names are usually compared without
         // regard to case, but this value has to match exactly.
         s.extensions = testpki::workflowExtensions("https://TOKEN.actions.githubusercontent.com");
       },
       {}},
      {"SCT from an unknown CT log", true, [&](World&, testpki::LeafSpec& s) { s.scts[0].log = &strangerLog; }, {}},
      {"SCT with a broken signature",
       true,
       [](World&, testpki::LeafSpec& s) { s.scts[0].corruptSignature = true; },
       {}},
      {"provenance signed by another key than the logged envelope", true, nothing, {}, nullptr, true},
      {"logged after the certificate expired", true, nothing,
       [](EntrySpec& e) { e.integratedTime = testpki::kLeafNotBefore + 601; }},
      {"logged before the certificate was valid", true, nothing,
       [](EntrySpec& e) { e.integratedTime = testpki::kLeafNotBefore - 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.emplace(World::make(dir_));
    auto spec = world().leafSpec();
    // Has to precede publish, which issues the leaf from `spec`; a later change to it would have
    // no effect on the certificate.
    c.prepare(world(), spec);
    publish(stmt, spec, c.adjust, c.issuer);
    if (c.provenanceByStranger) {
      // Replaces the file publish wrote with the same statement under a fresh key. The logged
      // entry stays consistent in itself, so the mismatch shows only when it is compared with the
      // file.
      world().writeFile("provenance.json", World::signedEnvelope(stmt, testpki::makeEcKey()));
    }
    const auto r = verify();
    // The final line is the same for each cause. Only the CT warning tells the early failures from
    // the late ones here; the reasons themselves are covered by the debug test below.
    EXPECT_EQ(r.err, rekorWarning() + (c.reachesTimestamps ? ctWarning() : "") + kNoValidEntry);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
}

// A trusted-root document alone gives what the three trust files give, with
// no notice line; a log key counts only within its window.
TEST_F(EndToEnd, TrustFromATrustedRootAlone) {
  const auto stmt = statementFor(branchBuild("refs/heads/main"));
  EntrySpec logged;
  // Uses the `adjust` hook to copy the finished entry, not to change it. The copy's integrated
  // time is what the windows below are built around.
  const auto index = publish(stmt, world().leafSpec(), [&](EntrySpec& e) { logged = e; });
  const auto withFiles = verify();
  ASSERT_EQ(withFiles.status, 0) << withFiles.err;
  // Also guards the cut made further down: the two warnings are removed by length, which is right
  // only if the output starts with them.
  ASSERT_TRUE(withFiles.err.starts_with(rekorWarning() + ctWarning() + "Verified against tlog entry " +
                                        std::to_string(index) + "\n"))
      << withFiles.err;

  world().trustFromTrustedRoot();
  const auto withDocument = verify();
  EXPECT_EQ(withDocument.err, withFiles.err.substr(rekorWarning().size() + ctWarning().size()));
  EXPECT_EQ(withDocument.out, withFiles.out);
  EXPECT_EQ(withDocument.status, 0);

  const std::int64_t t = logged.integratedTime;
  // Both windows miss the entry by one second: the first opens at t + 1, the second closes at t -
  // 1. Together with the last check, which closes at t and passes, they pin the end of the window
  // as inclusive.
  const struct {
    const char* name;
    testing::TrustedRootWriter::Window window;
  } outside[] = {{"log key counts from after the entry", {t + 1}},
                 {"log key ended before the entry", {testpki::kCaNotBefore, t - 1}}};
  for (const auto& c : outside) {
    SCOPED_TRACE(c.name);
    world().trustFromTrustedRoot(c.window);
    const auto r = verify();
    // No warning lines come first, unlike in the other failure tests, because the keys are taken
    // from the document and not from separately named files.
    EXPECT_EQ(r.err, kNoValidEntry);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
    // Turns on the debug account for a second run. The plain run had to come first, since its
    // standard error is compared whole and a debug line would break that.
    world().writeFile("environment", "QUILLET_DEBUG=1\n");
    const auto debug = verify().err;
    EXPECT_NE(debug.find("does not count at the entry's time " + std::to_string(t)), std::string::npos) << debug;
    // Otherwise the switch would still be on for the next case's plain run.
    fs::remove(dir_ / "environment");
  }
  // On the window's last second the key still counts.
  world().trustFromTrustedRoot({testpki::kCaNotBefore, t});
  EXPECT_EQ(verify().status, 0);
}

struct IdentityFailure {
  const char* name;
  std::string uriPath;  // after the GitHub host
  std::string caller;
  std::string source;
  std::string error;
  // Differs from `caller` only where the block escapes characters; the error text carries the
  // caller unescaped.
  std::string shownCaller = "octo/app";  // as the identity block writes it
};

TEST_F(EndToEnd, RejectedIdentityIsStillShown) {
  const std::string builder = "torvane/brackenforge/.github/workflows/builder_go_vesk3.yml";
  // The identity is printed before it is judged, so each case expects the complete block followed
  // by its own error. The shortened version shows that a builder tag needs all three numbers: v1.2
  // is refused where v1.2.3 passes. A source given as "github.com/octo/other" appears in the error
  // without its host.
  const std::vector<IdentityFailure> cases = {
      {"workflow of another repository", "octo/app/.github/workflows/release.yml@refs/tags/v1.2.3", "octo/app",
       "octo/app", "untrusted reusable workflow: octo/app/.github/workflows/release.yml"},
      {"builder path in other letter case",
       "Torvane/brackenforge/.github/workflows/builder_go_vesk3.yml@refs/tags/v1.2.3", "octo/app", "octo/app",
       "untrusted reusable workflow: Torvane/brackenforge/.github/workflows/builder_go_vesk3.yml"},
      {"workflow reference without a ref", builder, "octo/app", "octo/app", "malformed URI for workflow: /" + builder},
      {"builder run at a branch for another caller", builder + "@refs/heads/main", "octo/app", "octo/app",
       "invalid ref: refs/heads/main: not of the form 'refs/tags/name'"},
      {"builder run at a shortened version", builder + "@refs/tags/v1.2", "octo/app", "octo/app",
       "invalid ref: v1.2: not of the form vX.Y.Z"},
      {"another source repository", builder + "@refs/tags/v1.2.3", "octo/app", "github.com/octo/other",
       "repository used to generate the binary does not match provenance: expected source 'octo/other', got "
       "'octo/app'"},
      {"caller with characters the block escapes", builder + "@refs/tags/v1.2.3", "octo/<app>&co", "octo/app",
       "repository used to generate the binary does not match provenance: expected source 'octo/app', got "
       "'octo/<app>&co'",
       "octo/\\u003capp\\u003e\\u0026co"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.emplace(World::make(dir_));
    auto spec = world().leafSpec();
    spec.uris = {testpki::workflowUri(c.uriPath)};
    // Only the caller varies; trigger, commit and issuer equal the defaults of ShownIdentity, so
    // the expected block needs no change for them.
    spec.extensions = testpki::workflowExtensions("https://token.actions.githubusercontent.com", "push",
                                                  "4b825dc642cb6eb9a060e54bf8d69288fbee4904", c.caller);
    const auto index = publish(statementFor(branchBuild("refs/heads/main")), spec);
    const auto r = verify({}, c.source);

    ShownIdentity shown;
    shown.caller = c.shownCaller;
    // The block shows the URI's path with its leading slash and without the host, even when the
    // ref is missing.
    shown.workflowRef = "/" + c.uriPath;
    EXPECT_EQ(r.err, rekorWarning() + ctWarning() + "Verified against tlog entry " + std::to_string(index) + "\n" +
                         shown.block() + "verification failed: " + c.error + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
}

struct ClaimFailure {
  const char* name;
  nlohmann::json environment;
  std::vector<std::string> args;
  std::string error;            // after "verification failed: "; "{hash}" stands for the artifact's hash
  bool foreignSubject = false;  // the statement records another artifact
};

TEST_F(EndToEnd, EveryClaimFailureAfterTheIdentity) {
  // As long as a SHA-256 in hexadecimal, so the mismatch lies in the value and not in its form.
  const std::string other = std::string(64, 'a');
  // The order of the checks shows in the errors. For a tag pushed from another branch the tag
  // itself matches, yet the run fails on the branch, which is main when none is given. A branch
  // build has no tag, so the error reports an empty one. A pre-release suffix counts as part of
  // the patch: for v1.4.2-rc1 it is "2-rc1", which does not equal "2".
  const std::vector<ClaimFailure> cases = {
      {"artifact not the statement's subject",
       branchBuild("refs/heads/main"),
       {},
       "expected hash '{hash}', got '" + other + "': binary artifact hash does not match provenance subject",
       true},
      {"other branch expected",
       branchBuild("refs/heads/main"),
       {"--branch", "dev"},
       "expected branch 'refs/heads/dev', got 'refs/heads/main': branch used to generate the binary does not "
       "match provenance"},
      {"branch expected of a tag pushed from another branch",
       tagBuild("refs/tags/v1.4.2", "refs/heads/next"),
       {"--tag", "v1.4.2"},
       "expected branch 'refs/heads/main', got 'refs/heads/next': branch used to generate the binary does not "
       "match provenance"},
      {"other tag expected",
       tagBuild("refs/tags/v1.4.2", "refs/heads/main"),
       {"--tag", "v1.4.3"},
       "expected tag 'refs/tags/v1.4.3', got 'refs/tags/v1.4.2': tag used to generate the binary does not match "
       "provenance"},
      {"tag expected of a branch build",
       branchBuild("refs/heads/main"),
       {"--tag", "v1.4.2"},
       "expected tag 'refs/tags/v1.4.2', got '': tag used to generate the binary does not match provenance"},
      {"other major version expected",
       tagBuild("refs/tags/v1.4.2", "refs/heads/main"),
       {"--versioned-tag", "v2"},
       "tag used to generate the binary does not match provenance: major version expected 'v2', got 'v1'"},
      {"other patch expected",
       tagBuild("refs/tags/v1.4.2-rc1", "refs/heads/main"),
       {"--versioned-tag", "v1.4.2"},
       "tag used to generate the binary does not match provenance: patch version expected '2', got '2-rc1'"},
      {"version that is no version",
       tagBuild("refs/tags/v1.4.2", "refs/heads/main"),
       {"--versioned-tag", "1.4.2"},
       "1.4.2: invalid semantic version"},
      {"statement without a run environment",
       nlohmann::json(nullptr),
       {},
       "invalid DSSE envelope payload: parameters type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.emplace(World::make(dir_));
    const auto stmt = statement(c.foreignSubject ? other : artifactHash_, c.environment);
    // Even with a foreign subject the entry is filed under the real artifact's hash. The search
    // therefore finds it, and the failure comes from comparing the hash with the statement.
    const auto index = publish(stmt, world().leafSpec());
    const auto r = verify(c.args);

    std::string error = c.error;
    // 6 is the length of "{hash}". Errors without the placeholder are left as they are.
    if (const auto at = error.find("{hash}"); at != std::string::npos) error.replace(at, 6, artifactHash_);
    EXPECT_EQ(r.err, rekorWarning() + ctWarning() + "Verified against tlog entry " + std::to_string(index) + "\n" +
                         ShownIdentity{}.block() + "verification failed: " + error + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
}

// With QUILLET_DEBUG on, each entry passed over and each trust material that
// failed to load is told with its reason, on lines of their own; every other
// line is the same as with the switch off, which is today's output.
struct DebugCause {
  const char* name;
  // May replace files that publishing wrote, and changes the settings for both runs of the case.
  std::function<void(World&)> prepare;  // once the entry is published
  std::function<void(EntrySpec&)> adjust;
  bool provenanceByStranger = false;
  // Compared as a prefix, like the entry's reason, so wording that follows from the system or a
  // library stays open.
  std::string trustLine;    // the trust-material line wanted; "" for none
  std::string entryReason;  // the start of the entry line's reason
};

TEST_F(EndToEnd, DebugAccountTellsWhyEachEntryWasPassedOver) {
  const auto stmt = statementFor(branchBuild("refs/heads/main"));
  auto remote = [](std::string text) {
    // Captures the text by value, because the returned function is called long after `remote` has
    // returned and its parameter is gone.
    return [text](World& w) {
      w.trustFromMirror();
      w.write();  // seeds the local copy, whose remote.json is then replaced
      w.writeFile("tuf/remote.json", text);
    };
  };
  // In the first three cases the log's keys cannot be loaded, so the same cause is told twice:
  // once for the trust material and once as the entry's reason. TUF clients update by asking for
  // the next root version, which is why 2.root.json is the first file to be missed. In the last
  // two the keys load, and the entry's line stands alone.
  const std::vector<DebugCause> cases = {
      {"unreachable mirror",
       remote(R"({"mirror":"https://unreachable.e2e.test"})"),
       {},
       false,
       "**Debug** trust material: the log's keys: updating TUF metadata: fetching 2.root.json: ",
       "updating TUF metadata: fetching 2.root.json: "},
      {"remote.json that is no JSON",
       remote("not json"),
       {},
       false,
       "**Debug** trust material: the log's keys: " + (dir_ / "tuf/remote.json").string() +
           ": remote.json is not a JSON object",
       (dir_ / "tuf/remote.json").string() + ": remote.json is not a JSON object"},
      {"log key file that does not exist",
       [](World& w) { w.writeFile("environment", "SIGSTORE_REKOR_PUBLIC_KEY=/nonexistent/rekor.pub\n"); },
       {},
       false,
       "**Debug** trust material: the log's keys: open /nonexistent/rekor.pub: no such file or directory",
       "open /nonexistent/rekor.pub: no such file or directory"},
      {"forged envelope", [](World&) {}, {}, true, "", "no signature of the envelope verifies"},
      {"tampered inclusion proof", [](World&) {}, [](EntrySpec& e) { e.corruptInclusionProof = true; }, false, "",
       "root hash mismatch: calculated "},
  };
  auto debugLines = [](const std::string& err) {
    std::vector<std::string> lines;
    std::string rest;
    size_t start = 0;
    // Takes one line at a time, each ended by a newline, and begins the next search just after it.
    // `rest` gets its newlines back, so it can be compared with the plain run's output byte for
    // byte.
    for (size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = err.substr(start, end - start);
      (line.starts_with("**Debug** ") ? lines.push_back(line) : void(rest += line + "\n"));
    }
    return std::pair{lines, rest};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These settings live in dir_ and would outlast the new world. A mirror or a key path from the
    // previous case would then decide this one's result.
    for (const char* left : {"environment", "trust-from-mirror", "tuf"}) fs::remove_all(dir_ / left);
    world_.emplace(World::make(dir_));
    publish(stmt, world().leafSpec(), c.adjust);
    if (c.provenanceByStranger) {
      world().writeFile("provenance.json", World::signedEnvelope(stmt, testpki::makeEcKey()));
    }
    // Follows publishing, so the entry is logged and found as usual, and the cause shows only when
    // it is verified.
    c.prepare(world());
    // The log-key case already has an environment file. Its content is kept and the switch added
    // behind it, so the two runs differ in nothing but the switch.
    const std::string settings = fs::exists(dir_ / "environment") ? testing::readFile(dir_ / "environment") : "";
    const auto off = verify();
    // Only the end is compared, because the cases differ in which warnings come before it.
    EXPECT_TRUE(off.err.ends_with(kNoValidEntry)) << off.err;
    EXPECT_EQ(off.err.find("**Debug**"), std::string::npos) << off.err;
    EXPECT_EQ(off.status, 2);

    world().writeFile("environment", settings + " QUILLET_DEBUG=1\n");
    const auto on = verify();
    const auto [lines, rest] = debugLines(on.err);
    // The debug lines may only be added: with them taken out, the output equals the plain run's,
    // order included.
    EXPECT_EQ(rest, off.err);
    EXPECT_EQ(on.status, 2);
    ASSERT_FALSE(lines.empty()) << on.err;
    const std::string entryPrefix = "**Debug** entry ";
    size_t entryLines = 0;
    for (const auto& line : lines) {
      if (!line.starts_with(entryPrefix)) {
        // The second condition is needed because each string starts with the empty one: without
        // it, a case that wants no trust line would accept any.
        EXPECT_TRUE(line.starts_with(c.trustLine) && !c.trustLine.empty()) << line;
        continue;
      }
      ++entryLines;
      // Looks for the separator behind the prefix, so in "**Debug** entry 12: open /x: no such
      // file" it stops after the number. The reason, which may hold further colons, then starts
      // two characters on.
      const size_t colon = line.find(": ", entryPrefix.size());
      ASSERT_NE(colon, std::string::npos) << line;
      EXPECT_TRUE(line.substr(colon + 2).starts_with(c.entryReason)) << line;
    }
    // One entry was published, so one is passed over. Counting it catches a reason that is
    // repeated as well as one that is missing.
    EXPECT_EQ(entryLines, 1u) << on.err;
    EXPECT_EQ(lines.size(), c.trustLine.empty() ? 1u : 2u) << on.err;
  }
}

// A bundle brings its own evidence: the entry the log served, its proof,
// checkpoint and signed entry timestamp. Verified with no log in the
// namespace at all, each bundle version gives the searched run's output,
// with the trust material in the three files or in a trusted root.
TEST_F(EndToEnd, BundleOfEachVersionVerifiesWithoutTheLog) {
  const auto stmt = statementFor(branchBuild("refs/heads/main"));
  // Issued here and not inside publish, because the bundles below need the certificate itself.
  const auto leaf = world().ca().issue(world().leafSpec());
  const auto index = publishSignedBy(stmt, leaf);
  // Read now, since the bundles will be written to the same file.
  const std::string envelope = testing::readFile(dir_ / "provenance.json");
  for (const bool trustedRoot : {false, true}) {
    SCOPED_TRACE(trustedRoot ? "trusted root" : "three files");
    if (trustedRoot) world().trustFromTrustedRoot();
    // Brings the log back for the searched run, after the first round of the loop took it away.
    world().withoutLog(false);
    // On the second round the file still holds the last bundle of the first, which has to give way
    // to the plain envelope.
    world().writeFile("provenance.json", envelope);
    // The reference for the bundle runs. It is taken anew for each kind of trust material, because
    // the warnings of the three files are missing with a trusted root.
    const auto searched = verify();
    ASSERT_EQ(searched.status, 0) << searched.err;
    world().withoutLog();
    for (const auto mediaType : {testing::kBundleV01, testing::kBundleV02, testing::kBundleV03}) {
      SCOPED_TRACE(mediaType);
      writeBundle(testing::bundleJson(mediaType, envelope, {leaf.cert, world().ca().intermediate()},
                                      {world().bundleEntry(index)}));
      const auto r = verify();
      // Equal output includes the entry's index, so the bundle's entry has to be reported under
      // the number the search found.
      EXPECT_EQ(r.err, searched.err);
      EXPECT_EQ(r.out, searched.out);
      EXPECT_EQ(r.status, 0);
      // With the log gone a request could not succeed, but an attempt would still be recorded
      // here.
      EXPECT_EQ(r.requests, "");
    }
  }
}

// Each part of a bundle's evidence tampered with: the entry fails with its
// reason, told by the debug account, and the run with the search's final line.
using Json = nlohmann::ordered_json;
struct BundleTamper {
  const char* name;
  // The entry is passed apart from the bundle and is put into it only after the edit, so a change
  // made through the bundle's own entry list would be overwritten.
  std::function<void(Json& bundle, Json& entry)> edit;
  std::string reason;  // the start of the entry line's reason
};

TEST_F(EndToEnd, TamperedBundlesFailWithTheirReason) {
  const auto stmt = statementFor(branchBuild("refs/heads/main"));
  const auto leaf = world().ca().issue(world().leafSpec());
  // Same specification and CA but another certificate and key, so the swapped certificate is good
  // in itself and only disagrees with the logged entry.
  const auto other = world().ca().issue(world().leafSpec());
  const auto otherStmt = statementFor(branchBuild("refs/heads/release"));
  // Signed by the same leaf but over another statement. It is logged before the entry under test,
  // so the latter is the log's newest and the tree of size - 1 is the one without it.
  const auto otherIndex = publishSignedBy(otherStmt, leaf);
  const std::string otherEnvelope = testing::readFile(dir_ / "provenance.json");
  const auto index = publishSignedBy(stmt, leaf);
  const std::string envelope = testing::readFile(dir_ / "provenance.json");
  const auto otherEntry = world().bundleEntry(otherIndex);
  // Genuine checkpoints of the log that are not the proof's: of the tree
  // before the entry, and of its size with another root.
  std::string smallerCheckpoint, otherRootCheckpoint;
  // Has to happen while the log is still served; further down it is taken away for the rest of the
  // test.
  world().withServedLog([&](const testing::FakeLog& log) {
    smallerCheckpoint = log.checkpoint(log.size() - 1);
    otherRootCheckpoint = log.checkpoint(log.size(), Bytes(32, 0xab));
  });
  // A base64 member's bytes, changed by `change`.
  auto rewrite = [](nlohmann::ordered_json& member, const std::function<void(Bytes&)>& change) {
    auto bytes = base64::decode(member.get<std::string>());
    // Leaves only this lambda when it fails. The case then goes on with the member unchanged.
    ASSERT_TRUE(bytes.has_value());
    change(*bytes);
    member = base64::encode(*bytes);
  };
  // Most edits replace genuine data with other genuine data, so each signature or hash may hold by
  // itself and only the tie between the parts is broken. The space added to the body leaves its
  // JSON meaning as it was but changes the leaf hash, and with it the computed root.
  const std::vector<BundleTamper> cases = {
      {"body", [&](Json&, Json& e) { rewrite(e["canonicalizedBody"], [](Bytes& b) { b.push_back(' '); }); },
       "root hash mismatch: calculated "},
      {"proof hash", [&](Json&, Json& e) { rewrite(e["inclusionProof"]["hashes"][0], [](Bytes& b) { b[0] ^= 1; }); },
       "root hash mismatch: calculated "},
      {"checkpoint signature",
       [](Json&, Json& e) {
         auto& note = e["inclusionProof"]["checkpoint"]["envelope"].get_ref<std::string&>();
         // Twelve characters from the end lies inside the base64 signature, ahead of any padding
         // and the final newline, so the note keeps its form and only the signature changes.
         const size_t at = note.size() - 12;
         // Picks a letter that differs from the present one, so the edit changes the note whatever
         // the signature happens to be.
         note[at] = note[at] == 'A' ? 'B' : 'A';
       },
       "checkpoint: signature did not verify with the log's key"},
      {"checkpoint size", [&](Json&, Json& e) { e["inclusionProof"]["checkpoint"]["envelope"] = smallerCheckpoint; },
       "checkpoint: tree size "},
      {"checkpoint root", [&](Json&, Json& e) { e["inclusionProof"]["checkpoint"]["envelope"] = otherRootCheckpoint; },
       "checkpoint: root hash is not the inclusion proof's"},
      {"signed entry timestamp",
       [&](Json&, Json& e) {
         // A genuine signature by the log's key, but made over another entry.
         e["inclusionPromise"]["signedEntryTimestamp"] = otherEntry["inclusionPromise"]["signedEntryTimestamp"];
       },
       "unable to verify"},
      {"integrated time",
       [](Json&, Json& e) {
         // The time is held as a string of digits, so it is parsed, raised by one second and
         // written back as a string. The signed entry timestamp covers this time, which is why its
         // check is the one that fails.
         e["integratedTime"] = std::to_string(std::stoll(e["integratedTime"].get<std::string>()) + 1);
       },
       "unable to verify"},
      {"certificate swapped for another valid one",
       [&](Json& b, Json&) {
         // Position 0 holds the leaf certificate, whose key the logged body also records.
         b["verificationMaterial"]["x509CertificateChain"]["certificates"][0]["rawBytes"] =
             base64::encode(other.cert.der());
       },
       "log entry body: publicKey is not the bundle's certificate"},
      {"envelope payload",
       [&](Json& b, Json&) { b["dsseEnvelope"]["payload"] = nlohmann::json::parse(otherEnvelope).at("payload"); },
       "log entry body: payloadHash is not the SHA-256 of the envelope's payload"},
      {"entry of another envelope", [&](Json&, Json& e) { e = otherEntry; },
       "log entry body: payloadHash is not the SHA-256 of the envelope's payload"},
      {"kindVersion disagreeing with the body", [](Json&, Json& e) { e["kindVersion"]["version"] = "0.0.2"; },
       "kindVersion intoto 0.0.2 disagrees with the logged body's intoto 0.0.1"},
  };
  // Taken away before the first case, so no reason reported below can come from what a log
  // answered.
  world().withoutLog();
  world().writeFile("environment", "QUILLET_DEBUG=1\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry and the bundle are made anew for each case, so edits do not pile up.
    auto entry = world().bundleEntry(index);
    auto bundle = testing::bundleJson(testing::kBundleV02, envelope, {leaf.cert}, {});
    c.edit(bundle, entry);
    bundle["verificationMaterial"]["tlogEntries"] = nlohmann::ordered_json::array({entry});
    writeBundle(bundle);
    const auto r = verify();
    // The index is read after the edit, because one case swaps in the whole of another entry and
    // the line then names that entry's index.
    const std::string line = "**Debug** entry " + entry["logIndex"].get<std::string>() + ": " + c.reason;
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(kNoValidEntry)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
}

TEST_F(EndToEnd, SearchAndEnvelopeFailures) {
  // No entry for the artifact: the search fails before the provenance file
  // is read, even when it is no JSON at all.
  world().writeFile("provenance.json", "not json");
  // The world is new and nothing has been published, so the search comes back empty.
  auto r = verify();
  EXPECT_EQ(r.err, "verification failed: error searching rekor entries: no matching entries found\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);

  // With an entry found, the same file fails as no envelope, before any
  // entry is checked.
  publish(statementFor(branchBuild("refs/heads/main")), world().leafSpec());
  // Publishing has just written a proper envelope, so the broken file has to be put back for the
  // second run.
  world().writeFile("provenance.json", "not json");
  r = verify();
  // The parser's own wording is left open; only the start of the line is fixed.
  EXPECT_TRUE(r.err.starts_with("verification failed: ")) << r.err;
  EXPECT_EQ(r.err.find("could not find"), std::string::npos) << r.err;
  // Checking an entry loads the log's keys and prints a warning, so its absence shows that the run
  // stopped before the first one.
  EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace quillet::e2e
