// The test transparency log of the end-to-end world, served with TLS on
// 127.0.0.1:443. Started by sandbox.sh inside the test's network namespace.
//
// Usage: e2e_log_server WORLD
// Reads WORLD/tls-chain.pem, WORLD/tls-key.pem, WORLD/log-key.pem and
// WORLD/log.json (written by World::write), creates WORLD/ready once it
// listens, and serves until it is terminated; then writes one line per
// request received ("GET /api/v1/log") to standard output, and one line per
// request with its connection's number and host to WORLD/connections
// ("1 rekor.sigstore.dev GET /api/v1/log"). Any other GET is answered from
// the files under WORLD/mirror (the trust-root mirror), 404 when none.
// WORLD/answers.json, when it exists, lists answers given instead of the
// log's own: {"method", "path", "status", "contentType", "bodyFile"}.
// WORLD/deliveries.json, when it exists, lists how some answers are sent:
// {"method", "path", "from", "count", "dripBytes", "dripEveryMs", "close"},
// for the requests matched as answers are, from the `from`-th (counting
// from 1) for `count` of them; "close" is "keepOpen", "announced",
// "silently" or "unanswered" (the request is read, then its connection
// closed with no answer).
// WORLD/http2, when it exists, makes the server speak HTTP/2 alone, with the
// same answers: {"goawayAfter": N, "goawayTiming": "with the answer" or
// "crossing the next request"} (see tests/support/h2_server.h).
#include <openssl/pem.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "pkg/provenance/codec/base64.h"
#include "tests/support/fake_log.h"
#include "tests/support/files.h"
#include "tests/support/h2_server.h"
#include "tests/support/http_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillet::testing::FakeLog;
using quillet::testing::readFile;

quillet::testpki::Key readPrivateKey(const std::string& pem) {
  quillet::ssl::Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) throw std::runtime_error("cannot read the log's private key");
  return quillet::testpki::Key(key, EVP_PKEY_free);
}

// Fills `log` (the active tree) and `shard` (its inactive shard) from the
// world's log.json and arms the faults it asks for.
void loadLog(FakeLog& log, FakeLog& shard, const json& world) {
  std::set<std::int64_t> corruptProof;
  std::set<std::int64_t> foreignTimestamp;
  const auto earlier = world.at("earlierEntries").get<std::int64_t>();
  for (std::int64_t i = 0; i < earlier; ++i) {
    shard.add("earlier shard entry " + std::to_string(i));
    log.add("earlier entry " + std::to_string(i));
  }
  for (const auto& e : world.at("entries")) {
    FakeLog& tree = e.at("inInactiveShard").get<bool>() ? shard : log;
    const auto added = tree.add(e.at("body").get<std::string>(), e.at("searchedBy").get<std::string>(),
                                e.at("integratedTime").get<std::int64_t>());
    const std::int64_t logIndex = added.index + tree.indexOffset();
    if (e.at("corruptInclusionProof").get<bool>()) corruptProof.insert(logIndex);
    if (e.at("foreignEntryTimestamp").get<bool>()) foreignTimestamp.insert(logIndex);
  }
  FakeLog::Faults faults;
  FakeLog::Faults shardFaults;
  // A tree's head grows past its entries' proofs by filler entries.
  const auto grow = [](FakeLog& tree, FakeLog::Faults& f, std::int64_t filler) {
    if (filler <= 0) return;
    f.proofSize = tree.size();
    for (std::int64_t i = 0; i < filler; ++i) tree.add("filler entry " + std::to_string(i));
  };
  grow(log, faults, world.at("extraLeaves").get<std::int64_t>());
  grow(shard, shardFaults, world.at("shardExtraLeaves").get<std::int64_t>());
  const auto shardFault = world.at("shardFault").get<std::string>();
  if (shardFault == "foreignHeadKey") shardFaults.headSigner = quillet::testpki::makeEcKey();
  if (shardFault == "wrongRoot") shardFaults.headRoot = quillet::Bytes(32, 0xab);
  if (shardFault == "badConsistency") {
    shardFaults.editConsistency = [](json& answer) {
      for (auto& h : answer.at("hashes")) h = std::string(64, '0');
    };
  }
  if (shardFault == "unlisted") faults.editLogInfo = [](json& info) { info.erase("inactiveShards"); };
  if (world.at("foreignCheckpointKey").get<bool>()) faults.headSigner = quillet::testpki::makeEcKey();
  if (!corruptProof.empty() || !foreignTimestamp.empty()) {
    const auto foreignKey = quillet::testpki::makeEcKey();
    faults.editRecord = [=](json& record) {
      const auto logIndex = record.at("logIndex").get<std::int64_t>();
      auto& verification = record.at("verification");
      if (corruptProof.contains(logIndex)) {
        // Another hex digit in the first audit-path hash.
        auto& first = verification.at("inclusionProof").at("hashes").at(0).get_ref<std::string&>();
        first[0] = first[0] == '0' ? '1' : '0';
      }
      if (foreignTimestamp.contains(logIndex)) {
        // The same payload the log signs, signed by a key nobody trusts.
        const std::string payload = json{
            {"body", record.at("body")},
            {"integratedTime", record.at("integratedTime")},
            {"logID", record.at("logID")},
            {"logIndex",
             record.at("logIndex")}}.dump();
        verification["signedEntryTimestamp"] =
            quillet::base64::encode(quillet::testpki::signMessage(foreignKey, quillet::asBytes(payload)));
      }
    };
    shardFaults.editRecord = faults.editRecord;  // global indexes name one entry in either tree
  }
  log.setFaults(std::move(faults));
  shard.setFaults(std::move(shardFaults));
  log.addInactiveShard(shard);
}

// Whether `pattern` ("/a/b", or "/a/*" for every path under "/a/") names
// `path`, as the server's routes match.
bool pathMatches(const std::string& pattern, const std::string& path) {
  if (pattern.ends_with("/*"))
    return path.size() > pattern.size() - 1 && path.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

// Sends the answers WORLD/deliveries.json names as it says.
quillet::testing::AnswerEditor deliveries(const json& rules) {
  struct Rule {
    json spec;
    std::int64_t seen = 0;  // matching requests so far
  };
  auto state = std::make_shared<std::pair<std::mutex, std::vector<Rule>>>();
  for (const auto& r : rules) state->second.push_back(Rule{r});
  return [state](const quillet::testing::HttpRequest& request, quillet::testing::HttpResponse& response) {
    std::lock_guard lock(state->first);
    for (Rule& rule : state->second) {
      const json& d = rule.spec;
      if (d.at("method").get<std::string>() != request.method ||
          !pathMatches(d.at("path").get<std::string>(), request.path)) {
        continue;
      }
      const std::int64_t ordinal = ++rule.seen;
      const auto from = d.at("from").get<std::int64_t>();
      if (ordinal < from || ordinal - from >= d.at("count").get<std::int64_t>()) continue;
      response.dripBytes = d.at("dripBytes").get<std::size_t>();
      response.dripEvery = std::chrono::milliseconds(d.at("dripEveryMs").get<std::int64_t>());
      const auto close = d.at("close").get<std::string>();
      response.close = close == "announced";
      response.closeSilently = close == "silently";
      if (close == "unanswered") response.raw = "";
    }
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s WORLD\n", argv[0]);
    return 2;
  }
  const fs::path world = argv[1];

  // Wait for the end of the run with the termination signal blocked, so that
  // the server stops cleanly.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  quillet::testing::HttpServer server;
  quillet::testing::HttpServer::Options options;
  options.port = 443;
  std::optional<FakeLog> shard;  // outlives `log`, which serves it
  std::optional<FakeLog> log;
  try {
    const auto key = readPrivateKey(readFile(world / "log-key.pem"));
    shard.emplace(key, FakeLog::kInactiveShardTreeID, FakeLog::kInactiveShardIndexOffset);
    log.emplace(key);
    loadLog(*log, *shard, json::parse(readFile(world / "log.json")));
    options.tls = quillet::testing::HttpServer::Tls{readFile(world / "tls-chain.pem"), readFile(world / "tls-key.pem")};
  } catch (const std::exception& e) {
    std::fprintf(stderr, "e2e_log_server: %s\n", e.what());
    return 1;
  }
  log->serve(server);
  // Routes added later take precedence: these answers replace the log's.
  if (fs::exists(world / "answers.json")) {
    for (const auto& a : json::parse(readFile(world / "answers.json"))) {
      auto answer = std::make_shared<const quillet::testing::HttpResponse>(
          quillet::testing::HttpResponse{a.at("status").get<int>(), a.at("contentType").get<std::string>(),
                                         readFile(world / a.at("bodyFile").get<std::string>())});
      server.route(a.at("method").get<std::string>(), a.at("path").get<std::string>(),
                   [answer](const quillet::testing::HttpRequest&) { return *answer; });
    }
  }
  if (fs::exists(world / "deliveries.json")) {
    server.editAnswers(deliveries(json::parse(readFile(world / "deliveries.json"))));
  }
  const fs::path mirror = world / "mirror";
  server.fallback([mirror](const quillet::testing::HttpRequest& request) {
    using quillet::testing::HttpResponse;
    const fs::path file = mirror / request.path.substr(request.path.empty() ? 0 : 1);
    std::error_code ec;
    if (request.method != "GET" || request.path.find("..") != std::string::npos || !fs::is_regular_file(file, ec)) {
      return HttpResponse{404, "", ""};
    }
    return HttpResponse{200, "application/octet-stream", readFile(file)};
  });
  // Over HTTP/2 the routes above are served by the HTTP/2 front end; the
  // HTTP/1.1 server itself is never started.
  std::optional<quillet::testing::H2Server> http2;
  quillet::Status started;
  if (fs::exists(world / "http2")) {
    using Timing = quillet::testing::H2Server::GoawayTiming;
    const auto settings = json::parse(readFile(world / "http2"));
    http2.emplace([&server](const quillet::testing::HttpRequest& request) { return server.answer(request); });
    started = http2->start({.port = options.port,
                            .tls = *options.tls,
                            .goawayAfter = settings.at("goawayAfter").get<std::size_t>(),
                            .goawayTiming = settings.at("goawayTiming") == "crossing the next request"
                                                ? Timing::kCrossingTheNextRequest
                                                : Timing::kWithTheAnswer});
  } else {
    started = server.start(options);
  }
  if (!started) {
    std::fprintf(stderr, "e2e_log_server: %s\n", started.error().message().c_str());
    return 1;
  }
  std::ofstream(world / "ready").put('\n');

  int sig = 0;
  sigwait(&stopSignals, &sig);
  server.stop();
  if (http2) http2->stop();
  // What was asked, for the test to read.
  std::ofstream connections(world / "connections");
  for (const auto& request : http2 ? http2->requests() : server.requests()) {
    std::printf("%s %s\n", request.method.c_str(), request.target.c_str());
    connections << request.connection << ' ' << request.header("host") << ' ' << request.method << ' ' << request.target
                << '\n';
  }
  return 0;
}
