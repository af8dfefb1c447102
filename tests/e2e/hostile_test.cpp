// The shipped quillet binary against a hostile log and a hostile machine: a
// log that drips its answers or drops its connections, output pipes that are
// read late, and control characters in every text that comes from elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/statement_maker.h"
#include "tests/e2e/world.h"
#include "tests/e2e/world_test.h"
#include "tests/support/fake_log.h"
#include "tests/support/files.h"

namespace quillet::e2e {
namespace {

namespace fs = std::filesystem;
using testing::lines;

constexpr const char* kSuccess = "successfully verified VESK provenance";
constexpr const char* kNoValidEntry = "verification failed: could not find a matching valid signature entry";

class Hostile : public WorldTest {
 protected:
  Hostile() : WorldTest("quillet-e2e-hostile") {}

  // A fresh world in the same directory (what the last one left is removed).
  void newWorld() {
    for (const char* left : {"environment", "trust-from-mirror", "tuf", "mirror", "stdout-pipe"}) {
      fs::remove_all(dir_ / left);
    }
    world_.emplace(World::make(dir_));
  }

  // The statement for the artifact as the trusted builder signs it.
  nlohmann::json statement() const { return e2e::statement(artifactHash_, branchBuild("refs/heads/main")); }

  // Signs `stmt` with a fresh leaf of the world's CA, writes it as the
  // provenance file and logs an entry for it (after `adjust` changed it).
  // Gives the entry's log index.
  std::int64_t publish(const nlohmann::json& stmt, const std::function<void(EntrySpec&)>& adjust = {}) {
    const auto leaf = world().ca().issue(world().leafSpec());
    EntrySpec entry;
    entry.envelope = World::signedEnvelope(stmt, leaf.key);
    entry.certPem = leaf.pem();
    entry.searchedBy = artifactHash_;
    if (adjust) adjust(entry);
    world().writeFile("provenance.json", World::signedEnvelope(stmt, leaf.key));
    return world().addEntry(entry);
  }

  // The 80-digit ID the log serves the active-tree entry of `logIndex` by.
  std::string entryID(std::int64_t logIndex) const {
    std::string id;
    world_->withServedLog([&](const testing::FakeLog& log) { id = log.entry(logIndex - log.indexOffset()).entryID; });
    return id;
  }

  // Settings quillet runs with, besides the trust settings.
  void settings(const std::string& text) { world().writeFile("environment", text + "\n"); }
};

// Every answer of the log (the search, entries, log info, proofs).
std::vector<Delivery> everyLogAnswer(Delivery how) {
  std::vector<Delivery> all;
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/v1/index/retrieve"}, {"GET", "/api/v1/log"}, {"GET", "/api/v1/log/*"}}) {
    how.method = method;
    how.path = path;
    all.push_back(how);
  }
  return all;
}

// A log that sends its answers a few bytes at a time, with the log's time
// lowered to seconds: the run ends with the deadline's line once no entry
// verified in that time, while an entry whose answers all came is checked,
// and a slow log that answers within the time still verifies.
TEST_F(Hostile, ADrippingLogMeetsTheDeadline) {
  constexpr const char* kTimeSpent = "verification failed: the transparency log's answers took more than 2 s in all";
  const auto stmt = statement();

  // Every answer drips, the search's too: the time runs out before any
  // entry is known.
  publish(stmt);
  for (const Delivery& d : everyLogAnswer({.dripBytes = 1, .dripEveryMs = 100})) world().deliver(d);
  settings("QUILLET_LOG_DEADLINE=2");
  auto r = verify();
  EXPECT_EQ(lastLine(r.err), kTimeSpent) << r.err;
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");

  // The first entry's answers come at once and it is checked (its proof
  // fails); the second entry's answer drips until the time is spent.
  newWorld();
  publish(stmt, [](EntrySpec& e) { e.corruptInclusionProof = true; });
  publish(stmt);
  world().deliver({.method = "GET", .path = "/api/v1/log/entries/*", .from = 2, .dripBytes = 1, .dripEveryMs = 100});
  settings("QUILLET_LOG_DEADLINE=2 QUILLET_DEBUG=1");
  r = verify();
  EXPECT_EQ(lastLine(r.err), kTimeSpent) << r.err;
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  std::vector<std::string> entryLines;
  for (const auto& line : lines(r.err)) {
    if (line.starts_with("**Debug** entry ")) entryLines.push_back(line);
  }
  ASSERT_EQ(entryLines.size(), 2u) << r.err;
  EXPECT_NE(entryLines[0].find("root hash mismatch"), std::string::npos) << entryLines[0];
  EXPECT_NE(entryLines[1].find("took more than 2 s in all"), std::string::npos) << entryLines[1];

  // Every answer drips, but all of them come well within the time: the
  // slow log is not a failure.
  newWorld();
  auto index = publish(stmt);
  for (const Delivery& d : everyLogAnswer({.dripBytes = 512, .dripEveryMs = 20})) world().deliver(d);
  settings("QUILLET_LOG_DEADLINE=5");
  r = verify();
  EXPECT_EQ(lastLine(r.err), kSuccess) << r.err;
  EXPECT_NE(r.err.find("Verified against tlog entry " + std::to_string(index) + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, stmt.dump() + "\n");
  EXPECT_EQ(r.status, 0);

  // The trust mirror drips for longer than the log's time: only the log's
  // answers count against it.
  newWorld();
  world().trustFromMirror();
  index = publish(stmt);
  for (const char* path : {"/2.root.json", "/timestamp.json", "/snapshot.json", "/targets.json", "/targets/*"}) {
    world().deliver({.method = "GET", .path = path, .dripBytes = 64, .dripEveryMs = 20});
  }
  settings("QUILLET_LOG_DEADLINE=1");
  r = verify();
  EXPECT_EQ(lastLine(r.err), kSuccess) << r.err;
  EXPECT_EQ(r.out, stmt.dump() + "\n");
  EXPECT_EQ(r.status, 0);
}

// Standard output and error are non-blocking pipes that nobody reads until
// one is full: every byte still arrives, as it does into files.
TEST_F(Hostile, LateReadNonBlockingPipesLoseNothing) {
  // A statement far larger than a pipe holds; the entry records no envelope
  // (the search finds it by the artifact's hash all the same).
  auto stmt = statement();
  stmt["predicate"]["buildConfig"]["notes"] = std::string(1 << 20, 'n');
  const auto index = publish(stmt, [](EntrySpec& e) { e.envelope.clear(); });
  // Many debug lines before it: the search lists IDs the log does not know,
  // each told on a long line, before the real entry.
  nlohmann::json ids = nlohmann::json::array();
  for (int i = 0; i < 48; ++i) ids.push_back(std::to_string(i) + std::string(3000, 'f'));
  ids.push_back(entryID(index));
  world().answerWith("POST", "/api/v1/index/retrieve", 200, "application/json", ids.dump());
  settings("QUILLET_DEBUG=1");

  const RunResult intoFiles = verify();
  ASSERT_EQ(intoFiles.status, 0) << intoFiles.err.substr(0, 4000);
  ASSERT_GT(intoFiles.err.size(), 2u << 16) << "too little on standard error to fill its pipe";
  const RunResult late = verify({}, kSource, StdoutTo::kLateNonBlockingPipes);
  EXPECT_EQ(late.status, 0) << late.err.substr(0, 4000);
  EXPECT_EQ(late.err, intoFiles.err);
  EXPECT_EQ(late.out.size(), stmt.dump().size() + 1);
  EXPECT_TRUE(late.out == stmt.dump() + "\n");
}

// The log closes a connection after an answer, saying so or not, or drops
// the next request sent on it unanswered: the next request goes out on one
// new connection and verification goes on; no answered request is sent again.
TEST_F(Hostile, ALogThatClosesItsConnectionCostsOneNewConnection) {
  const struct {
    const char* name;
    Delivery delivery;
    bool resent;  // the log info request is sent a second time
  } cases[] = {
      {"closed after the entry, announced",
       {.method = "GET", .path = "/api/v1/log/entries/*", .close = Delivery::Close::kAnnounced},
       false},
      {"closed after the entry, silently",
       {.method = "GET", .path = "/api/v1/log/entries/*", .close = Delivery::Close::kSilently},
       false},
      {"log info request dropped on the reused connection",
       {.method = "GET", .path = "/api/v1/log", .count = 1, .close = Delivery::Close::kUnanswered},
       true},
  };
  const auto stmt = statement();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    newWorld();
    const auto index = publish(stmt);
    world().deliver(c.delivery);
    const auto r = verify();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Verified against tlog entry " + std::to_string(index) + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, stmt.dump() + "\n");

    // The search and the entry on the first connection; the log info on a
    // second one (also when it was first sent, unanswered, on the first).
    const auto asked = requestsByConnection();
    std::vector<Received> wanted = {{1, "POST /api/v1/index/retrieve"},
                                    {1, "GET /api/v1/log/entries/" + entryID(index)}};
    if (c.resent) wanted.push_back({1, "GET /api/v1/log"});
    wanted.push_back({2, "GET /api/v1/log"});
    EXPECT_EQ(asked, wanted);
  }
}

// Control characters a hostile peer might send: ESC and a CSI sequence, CR,
// LF, NUL, BEL, DEL, and the C1 controls CSI and NEL in UTF-8.
const std::string kControls = std::string("evil\x1b[2J\r\n\0\x07\x7f\xc2\x9b", 15) + "31m\xc2\x85" + "end";
// The same without NUL, for the places where it cannot be: a file name.
const std::string kControlsButNul =
    "evil\x1b[2J\r\n\x07\x7f\xc2\x9b"
    "31m\xc2\x85"
    "end";

// Where `err` holds a raw control byte: a C0 control but the '\n' that
// ends each line (and the tab indenting the identity block of a run that
// verified), DEL, or a C1 control in UTF-8 (C2 80 to C2 9F). "" when none.
std::string rawControlIn(const std::string& err, bool verified) {
  for (size_t i = 0; i < err.size(); ++i) {
    const auto c = static_cast<unsigned char>(err[i]);
    const bool lineEnd = c == '\n';
    const bool indent = verified && c == '\t' && i > 0 && err[i - 1] == '\n';
    const bool c1 = c == 0xc2 && i + 1 < err.size() && static_cast<unsigned char>(err[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(err[i + 1]) <= 0x9f;
    if (((c < 0x20 || c == 0x7f) && !lineEnd && !indent) || c1) {
      const size_t from = err.rfind('\n', i) == std::string::npos ? 0 : err.rfind('\n', i) + 1;
      return "byte " + std::to_string(c) + " at " + std::to_string(i) + " in the line: " + err.substr(from, 300);
    }
  }
  return "";
}

// Control characters fed into every text that comes from elsewhere (the
// log's answers, error bodies, the trust repository's target names and
// custom metadata, the mirror's errors): none reaches standard error raw,
// with the debug account or without. Where the text is shown at all, it
// shows escaped; some of it never is (a body the error renderer cannot
// read, a member name nothing asks for, custom metadata, a mirror's body).
TEST_F(Hostile, ControlCharactersFromOutsideNeverReachTheTerminalRaw) {
  using nlohmann::json;
  const std::string errorBody = json{{"code", 400}, {"message", kControls}}.dump();
  const std::string escapedEsc = "\\x1b[2J";  // how ESC [ 2 J shows, escaped
  enum class Shown { kNowhere, kUnderDebug, kAlways };
  struct Case {
    const char* name;
    std::function<void(World&)> prepare;  // after the entry is published
    Shown shown;
  };
  const auto answer = [](const char* method, const char* path, int status, const char* type, std::string body) {
    return [=](World& w) { w.answerWith(method, path, status, type, body); };
  };
  const auto mirrorTarget = [](std::string name, json custom) {
    return [=](World& w) {
      w.trustFromMirror();
      w.addMirrorTarget(name, "x", custom);
    };
  };
  const auto rekor = json{{"sigstore", {{"usage", "Rekor"}, {"status", "Active"}}}};
  const auto entries = "/api/v1/log/entries/*";
  const Case cases[] = {
      {"search IDs", answer("POST", "/api/v1/index/retrieve", 200, "application/json", json::array({kControls}).dump()),
       Shown::kUnderDebug},
      {"search error body, JSON", answer("POST", "/api/v1/index/retrieve", 400, "application/json", errorBody),
       Shown::kAlways},
      {"search error body, raw bytes", answer("POST", "/api/v1/index/retrieve", 500, "text/plain", kControls),
       Shown::kNowhere},
      {"entry error body, JSON", answer("GET", entries, 404, "application/json", errorBody), Shown::kUnderDebug},
      {"entry error body, YAML",
       answer("GET", entries, 500, "application/yaml",
              "code: 500\nmessage: \"evil\\e[2J\\r\\n\\0\\a\\x7f\\x9b31m\\x85end\"\n"),
       Shown::kUnderDebug},
      {"log info error body", answer("GET", "/api/v1/log", 503, "application/json", errorBody), Shown::kUnderDebug},
      {"member name in an entry answer",
       answer("GET", entries, 200, "application/json", json{{kControls, json::object()}}.dump()), Shown::kNowhere},
      {"member name in an entry answer, of the wrong kind",
       answer("GET", entries, 200, "application/json", json{{kControls, 5}}.dump()), Shown::kUnderDebug},
      {"member name in the log info",
       answer("GET", "/api/v1/log", 200, "application/json",
              json{{"rootHash", std::string(64, '0')}, {"treeSize", 1}, {kControls, 1}}.dump()),
       Shown::kNowhere},
      {"TUF target name with improper custom metadata",
       mirrorTarget(kControlsButNul, json{{"sigstore", {{"usage", kControls}}}}), Shown::kAlways},
      {"TUF target name of a log key", mirrorTarget(kControlsButNul, rekor), Shown::kUnderDebug},
      {"TUF custom metadata",
       mirrorTarget("plain.pub", json{{"sigstore", {{"usage", kControls}, {"status", kControls}}}}), Shown::kNowhere},
      {"mirror error body",
       [](World& w) {
         w.trustFromMirror();
         w.answerWith("GET", "/2.root.json", 500, "text/plain", kControls);
       },
       Shown::kNowhere},
  };
  const auto stmt = statement();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    newWorld();
    publish(stmt);
    c.prepare(world());
    for (const bool debug : {false, true}) {
      SCOPED_TRACE(debug ? "with the debug account" : "without it");
      settings(debug ? "QUILLET_DEBUG=1" : "");
      const auto r = verify();
      EXPECT_EQ(rawControlIn(r.err, r.status == 0), "") << r.err;
      const bool shows = c.shown == Shown::kAlways || (debug && c.shown == Shown::kUnderDebug);
      EXPECT_EQ(r.err.find(escapedEsc) != std::string::npos, shows) << r.err;
    }
  }
}

}  // namespace
}  // namespace quillet::e2e
