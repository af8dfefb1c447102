// quillet under an address-space limit, against hostile log answers and
// statements built to cost many times their size: every run ends with a
// verdict (status 2 and a known last line) or verifies, never with a signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/statement_maker.h"
#include "tests/e2e/world.h"
#include "tests/e2e/world_test.h"
#include "tests/support/files.h"
#include "tests/support/test_pki.h"

namespace quillet::e2e {
namespace {

constexpr std::uint64_t kMiB = 1u << 20;
constexpr const char* kNoValidEntry = "verification failed: could not find a matching valid signature entry";
constexpr const char* kOutOfMemory = "verification failed: out of memory";
constexpr const char* kUndecodable = "verification failed: invalid DSSE envelope payload: unmarshalling json";
constexpr const char* kSuccess = "successfully verified VESK provenance";

// Appends `item` to `out` until it holds `bytes` bytes, then `close` in
// place of the last separator.
std::string filled(std::string out, size_t bytes, const std::function<std::string(size_t)>& item, char close) {
  out.reserve(bytes + 64);
  for (size_t i = 0; out.size() < bytes; ++i) out += item(i);
  out.back() = close;
  return out;
}

std::string paddedKey(size_t i, size_t width) {
  const std::string n = std::to_string(i);
  return std::string(width - n.size(), 'k') + n;
}

// One hostile answer: the route it replaces, and its body.
struct HostileAnswer {
  const char* name;
  const char* method;
  const char* path;
  int status;
  const char* contentType;
  std::function<std::string()> body;
};

const std::vector<HostileAnswer>& hostileAnswers() {
  static const std::vector<HostileAnswer> answers = {
      {"entry answer: one body of a million short texts", "GET", "/api/v1/log/entries/*", 200, "application/json",
       [] {
         return filled(
                    "{\"" + std::string(64, 'a') + "\":{\"body\":[", 16 * kMiB - 64,
                    [](size_t) { return std::string("\"abcdefghijkl\","); }, ']') +
                "}}";
       }},
      {"entry answer: half a million null records", "GET", "/api/v1/log/entries/*", 200, "application/json",
       [] {
         return filled(
             "{", 16 * kMiB - 64, [](size_t i) { return "\"" + paddedKey(i, 24) + "\":null,"; }, '}');
       }},
      {"entry answer in YAML: null records", "GET", "/api/v1/log/entries/*", 200, "application/yaml",
       [] {
         return filled(
             "", kMiB - 64, [](size_t i) { return paddedKey(i, 22) + ": ~\n"; }, '\n');
       }},
      {"log info: empty inactive shards", "GET", "/api/v1/log", 200, "application/json",
       [] {
         return filled(
                    "{\"inactiveShards\":[", kMiB - 64, [](size_t) { return std::string("{         },"); }, ']') +
                "}";
       }},
      {"search answer: one 4 MiB ID", "POST", "/api/v1/index/retrieve", 200, "application/json",
       [] { return "[\"" + std::string(4 * kMiB - 64, 'a') + "\"]"; }},
      {"entry answer: 404 body of C1 controls", "GET", "/api/v1/log/entries/*", 404, "application/json",
       [] {
         std::string body = "{\"code\":404,\"message\":\"";
         body.reserve(15 * kMiB + 64);
         while (body.size() < 15 * kMiB) body += "\xc2\x85";
         return body + "\"}";
       }},
  };
  return answers;
}

class UnderMemoryLimits : public WorldTest {
 protected:
  UnderMemoryLimits() : WorldTest("quillet-e2e-memory") {}

  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limits leave";
#endif
    WorldTest::SetUp();
  }

  // Signs `statementText` with a leaf of the world's CA, writes it as the
  // provenance file, and logs an entry for it that records no envelope (the
  // statement may be larger than any entry answer).
  void publish(const std::string& statementText) {
    const auto leaf = world_->ca().issue(world_->leafSpec());
    world_->writeFile("provenance.json", testpki::envelopeJson(kPayloadType, statementText, {{leaf.key}}));
    EntrySpec entry;
    entry.certPem = leaf.pem();
    entry.searchedBy = artifactHash_;
    world_->addEntry(entry);
  }

  // The statement for the artifact with `extraSubjects` after its first
  // subject, and `extraEnvironment` members added to its environment.
  std::string statementText(const std::string& extraSubjects, const std::string& extraEnvironment) const {
    nlohmann::json stmt = statement(artifactHash_, branchBuild("refs/heads/main"));
    stmt["predicate"]["invocation"]["environment"]["zz"] = "@ENV@";
    stmt["subject"].push_back("@SUBJECTS@");
    std::string text = stmt.dump();
    text.replace(text.find(",\"@SUBJECTS@\""), 13, extraSubjects);
    text.replace(text.find(",\"zz\":\"@ENV@\""), 13, extraEnvironment);
    return text;
  }

  // Runs under each limit: a verdict, never a signal; `mayVerify` when the
  // run may also pass.
  void expectVerdictsUnder(const std::vector<std::uint64_t>& limits, const std::vector<std::string>& lastLines,
                           bool mayVerify, const std::string& what) {
    for (const std::uint64_t limit : limits) {
      world_->limitAddressSpace(limit);
      const RunResult r = verify();
      const std::string last = lastLine(r.err);
      const std::string context = what + " under " + std::to_string(limit / kMiB) + " MiB: " + r.err.substr(0, 2000);
      if (mayVerify && r.status == 0) {
        EXPECT_EQ(last, kSuccess) << context;
        continue;
      }
      EXPECT_EQ(r.status, 2) << context;
      EXPECT_TRUE(std::find(lastLines.begin(), lastLines.end(), last) != lastLines.end()) << context;
      EXPECT_EQ(r.out, "") << context;
    }
  }
};

TEST_F(UnderMemoryLimits, HostileAnswersEndInAVerdict) {
  publish(statementText("", ""));
  for (const HostileAnswer& a : hostileAnswers()) {
    world_->clearAnswers();
    world_->answerWith(a.method, a.path, a.status, a.contentType, a.body());
    // A failed search or entry ends the search; running out of memory ends
    // the run; either way with status 2.
    expectVerdictsUnder({64 * kMiB, 96 * kMiB, 160 * kMiB, 272 * kMiB}, {kNoValidEntry, kOutOfMemory}, false, a.name);
    // Without a limit, the same: nothing of these answers can verify.
    world_->limitAddressSpace(0);
    const RunResult r = verify();
    EXPECT_EQ(r.status, 2) << a.name << ": " << r.err.substr(0, 2000);
  }
}

TEST_F(UnderMemoryLimits, HostileStatementsEndInAVerdict) {
  const std::string emptySubjects = filled(
      ",", 10'000'000, [](size_t) { return std::string("{},"); }, ' ');
  const std::string tinyMembers = filled(
      ",", 10'000'000, [](size_t i) { return "\"" + paddedKey(i, 8) + "\":0,"; }, ' ');
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"ten megabytes of empty subjects", statementText(emptySubjects, "")},
      {"ten megabytes of environment members", statementText("", tinyMembers)},
  };
  for (const Case& c : cases) {
    publish(c.text);
    expectVerdictsUnder({64 * kMiB, 160 * kMiB, 613 * kMiB}, {kNoValidEntry, kOutOfMemory, kUndecodable}, false,
                        c.name);
  }
}

TEST_F(UnderMemoryLimits, AGenuineRunVerifiesUnderAModestLimit) {
  publish(statementText("", ""));
  world_->limitAddressSpace(160 * kMiB);
  const RunResult r = verify();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lastLine(r.err), kSuccess);
}

}  // namespace
}  // namespace quillet::e2e
