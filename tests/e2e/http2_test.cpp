// The shipped quillet binary against a log that speaks HTTP/2 and rotates its
// connections: a graceful GOAWAY after an answer, then the connection closes.
// A genuine artifact still verifies, each request is answered once, and each
// GOAWAY costs exactly one new connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/statement_maker.h"
#include "tests/e2e/world.h"
#include "tests/e2e/world_test.h"

namespace quillet::e2e {
namespace {

using testing::H2Server;

class OverHttp2 : public WorldTest {
 protected:
  OverHttp2() : WorldTest("quillet-e2e-http2") {}

  void SetUp() override {
    WorldTest::SetUp();
    if (IsSkipped()) return;
    stmt_ = statement(artifactHash_, branchBuild("refs/heads/main"));
    const auto leaf = world().ca().issue(world().leafSpec());
    EntrySpec entry;
    entry.envelope = World::signedEnvelope(stmt_, leaf.key);
    entry.certPem = leaf.pem();
    entry.searchedBy = artifactHash_;
    world().writeFile("provenance.json", entry.envelope);
    world().addEntry(entry);
  }

  // Runs a verification that must pass; gives what the log answered, in order.
  std::vector<Received> verifiedRun(const std::string& what) {
    auto r = run();
    EXPECT_TRUE(r.has_value()) << what << ": " << (r ? "" : r.error().message());
    if (!r) return {};
    EXPECT_EQ(r->status, 0) << what << ": " << r->err;
    EXPECT_EQ(r->out, stmt_.dump() + "\n") << what;
    EXPECT_EQ(lastLine(r->err), "successfully verified VESK provenance") << what << ": " << r->err;
    return requestsByConnection();
  }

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
