// The shipped quillet binary against a log that speaks HTTP/2 and rotates its
// connections: a graceful GOAWAY after an answer, then the connection closes.
// A genuine artifact still verifies, each request is answered once, and each
// GOAWAY costs exactly one new connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "tests/e2e/statement_maker.h"
#include "tests/e2e/world.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace quillet::e2e {
namespace {

namespace fs = std::filesystem;
using testing::H2Server;

// One request the log answered: the connection it came on, and
// "METHOD TARGET".
struct Answered {
  std::size_t connection;
  std::string request;
};

class OverHttp2 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = sandboxUnavailableReason(); !why.empty()) GTEST_SKIP() << why;
    dir_ = scratch_.emplace("quillet-e2e-http2").path();
    world_.emplace(World::make(dir_));
    const std::string bytes = "the artifact's bytes\n";
    artifact_ = world_->writeFile("app-linux-amd64", bytes);
    stmt_ = statement(hex::encode(crypto::sha256(asBytes(bytes))), branchBuild("refs/heads/main"));
    const auto leaf = world_->ca().issue(world_->leafSpec());
    EntrySpec entry;
    entry.envelope = World::signedEnvelope(stmt_, leaf.key);
    entry.certPem = leaf.pem();
    entry.searchedBy = hex::encode(crypto::sha256(asBytes(bytes)));
    world_->writeFile("provenance.json", entry.envelope);
    world_->addEntry(entry);
  }
  // QUILLET_E2E_KEEP=1 keeps the world directory for inspection.
  void TearDown() override {
    const char* keep = std::getenv("QUILLET_E2E_KEEP");
    if (scratch_ && keep != nullptr && std::string(keep) == "1") scratch_->keep();
  }

  // Runs a verification that must pass; gives what the log answered, in order.
  std::vector<Answered> verifiedRun(const std::string& what) {
    auto r = world_->run({"--provenance", (dir_ / "provenance.json").string(), "--artifact-path", artifact_.string(),
                          "--source", "github.com/octo/app"});
    EXPECT_TRUE(r.has_value()) << what << ": " << (r ? "" : r.error().message());
    if (!r) return {};
    EXPECT_EQ(r->status, 0) << what << ": " << r->err;
    EXPECT_EQ(r->out, stmt_.dump() + "\n") << what;
    const auto shown = testing::lines(r->err);
    EXPECT_EQ(shown.empty() ? "" : shown.back(), "successfully verified VESK provenance") << what << ": " << r->err;
    std::vector<Answered> answered;
    std::ifstream connections(dir_ / "connections");
    for (std::string number, host, request; connections >> number >> host && std::getline(connections, request);) {
      answered.push_back({std::stoul(number), request.substr(1)});
    }
    return answered;
  }

  std::optional<testing::ScratchDir> scratch_;
  fs::path dir_;
  std::optional<World> world_;
  fs::path artifact_;
  nlohmann::json stmt_;
};

// Whether the GOAWAY comes right behind an answer or crosses the next request
// on the wire (which the client then sends again), the run asks the log the
// same questions as over HTTP/1.1, each answered once, and opens one new
// connection per GOAWAY: the answers of connection k are the k-th run of
// `goawayAfter` requests.
TEST_F(OverHttp2, GenuineArtifactVerifiesWhileTheLogRotatesItsConnections) {
  const auto overHttp1 = verifiedRun("over HTTP/1.1");
  ASSERT_GT(overHttp1.size(), 2u) << "a verification asks the log more than twice";
  std::vector<std::string> questions;
  for (const auto& a : overHttp1) questions.push_back(a.request);

  using enum H2Server::GoawayTiming;
  const struct Case {
    std::string name;
    std::size_t goawayAfter;
    H2Server::GoawayTiming timing;
  } cases[] = {
      {"no GOAWAY", 0, kWithTheAnswer},
      {"GOAWAY with each answer", 1, kWithTheAnswer},
      {"GOAWAY crossing each next request", 1, kCrossingTheNextRequest},
      {"GOAWAY crossing the request after every second answer", 2, kCrossingTheNextRequest},
  };
  for (const auto& c : cases) {
    world_->serveOverHttp2(c.goawayAfter, c.timing);
    const auto answered = verifiedRun(c.name);
    std::vector<std::string> asked;
    for (const auto& a : answered) asked.push_back(a.request);
    EXPECT_EQ(asked, questions) << c.name;
    for (std::size_t i = 0; i < answered.size(); ++i) {
      const std::size_t connection = c.goawayAfter == 0 ? 1 : i / c.goawayAfter + 1;
      EXPECT_EQ(answered[i].connection, connection) << c.name << ": " << answered[i].request;
    }
  }
}

}  // namespace
}  // namespace quillet::e2e
