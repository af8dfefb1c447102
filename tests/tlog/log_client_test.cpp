#include "pkg/provenance/tlog/log_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "pkg/provenance/codec/base64.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"

namespace quillet::tlog {
namespace {

using quillet::testing::readVector;

using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;

const std::string kHash = "sha256:" + std::string(64, 'a');
const std::string kUuid = "89c3d014e9f182928f36e0cfa4ea087b56e578e1370c295d48b6d633985976c2";

class LogClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start().has_value());
    auto made = LogClient::create(server.baseUrl());
    ASSERT_TRUE(made.has_value()) << made.error().message();
    client.emplace(std::move(*made));
  }
  // Every later request to `method path` (a "/*" pattern allowed) gets `r`.
  void answer(std::string method, std::string path, HttpResponse r) {
    server.route(std::move(method), std::move(path), [r](const HttpRequest&) { return r; });
  }
  void answerAll(HttpResponse r) {
    answer("POST", "/api/v1/index/retrieve", r);
    answer("GET", "/api/v1/log/entries/*", r);
    answer("GET", "/api/v1/log", r);
    answer("GET", "/api/v1/log/proof", r);
  }
  // The error of each operation, in the order search, entry, info, proof.
  std::vector<std::string> errorsOfAll() {
    auto message = [](const auto& r) { return r.has_value() ? std::string("(no error)") : r.error().message(); };
    const auto ctx = net::Context::background();
    return {message(client->searchIndex(kHash)), message(client->getLogEntryByUUID(ctx, kUuid)),
            message(client->getLogInfo(ctx)), message(client->getLogProof(ctx, 1, 2))};
  }

  HttpServer server;
  std::optional<LogClient> client;
};

TEST(LogClientCreate, KeepsSchemeHostAndPort) {
  struct Case {
    std::string in, base;
  } cases[] = {
      {"https://log.example", "https://log.example"},
      {"https://log.example/", "https://log.example"},
      {"https://log.example:8443/api/v1/ignored?x=1#frag", "https://log.example:8443"},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000"},
      {"https://user:secret@log.example/p", "https://log.example"},
      {"https://[::1]:99/x", "https://[::1]:99"},
      {"HTTPS://Log.Example", "https://Log.Example"},
  };
  for (const auto& c : cases) {
    auto client = LogClient::create(c.in);
    ASSERT_TRUE(client.has_value()) << c.in << ": " << client.error().message();
    EXPECT_EQ(client->baseUrl(), c.base) << c.in;
  }
  for (std::string bad : {"", "log.example", "ftp://log.example", "https://", "http://exa mple.com", "://x"}) {
    auto client = LogClient::create(bad);
    ASSERT_FALSE(client.has_value()) << bad;
    EXPECT_TRUE(client.error().message().starts_with("parse \"" + bad + "\": ")) << client.error().message();
  }
}

TEST_F(LogClientTest, RequestShapes) {
  answerAll(HttpResponse{200, "application/json", ""});
  // A path in the base URL is not used.
  client.emplace(*LogClient::create(server.baseUrl() + "/prefix/"));
  const auto ctx = net::Context::background();
  ASSERT_TRUE(client->searchIndex(kHash).has_value());
  ASSERT_TRUE(client->getLogEntryByUUID(ctx, kUuid).has_value());
  ASSERT_TRUE(client->getLogEntryByUUID(ctx, "a/b?c d%").has_value());
  ASSERT_TRUE(client->getLogInfo(ctx).has_value());
  ASSERT_TRUE(client->getLogProof(ctx, 17, 9223372036854775807).has_value());
  ASSERT_TRUE(client->getLogProof(ctx, 1, 2, 2605736670972794746).has_value());
  ASSERT_TRUE(client->getLogProof(ctx, 1, 2, -7).has_value());

  auto log = server.requests();
  ASSERT_EQ(log.size(), 7u);
  struct Want {
    std::string method, target, body;
  } want[] = {
      {"POST", "/api/v1/index/retrieve", R"({"hash":")" + kHash + R"("})"},
      {"GET", "/api/v1/log/entries/" + kUuid, ""},
      {"GET", "/api/v1/log/entries/a%2Fb%3Fc%20d%25", ""},
      {"GET", "/api/v1/log", ""},
      {"GET", "/api/v1/log/proof?firstSize=17&lastSize=9223372036854775807", ""},
      {"GET", "/api/v1/log/proof?firstSize=1&lastSize=2&treeID=2605736670972794746", ""},
      {"GET", "/api/v1/log/proof?firstSize=1&lastSize=2&treeID=-7", ""},
  };
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].method, want[i].method);
    EXPECT_EQ(log[i].target, want[i].target);
    EXPECT_EQ(log[i].body, want[i].body);
    EXPECT_EQ(log[i].header("accept"), "application/json;q=1, application/yaml") << log[i].target;
    EXPECT_EQ(log[i].header("user-agent"), net::userAgent()) << log[i].target;
    EXPECT_EQ(log[i].header("authorization"), "") << log[i].target;
    EXPECT_EQ(log[i].header("content-type"), i == 0 ? "application/json" : "") << log[i].target;
  }
  EXPECT_EQ(log[4].queryValue("firstSize"), "17");
  // One connection for the whole series.
  EXPECT_EQ(server.connectionCount(), 1u);
}

TEST_F(LogClientTest, RealAnswersDecode) {
  const std::string entryText = readVector("rekor-entries/27246114-dsse.json");
  const std::string infoText = readVector("checkpoint/rekor-2605736670972794746-23083062.loginfo.json");
  ASSERT_FALSE(entryText.empty());
  ASSERT_FALSE(infoText.empty());
  answer("GET", "/api/v1/log/entries/*", HttpResponse{200, "application/json", entryText});
  answer("GET", "/api/v1/log", HttpResponse{200, "application/json; charset=utf-8", infoText});
  answer("POST", "/api/v1/index/retrieve", HttpResponse{200, "application/json", "[\"" + kUuid + "\",\"b\"]"});
  answer("GET", "/api/v1/log/proof",
         HttpResponse{200, "application/json", R"({"hashes":["aa","bb"],"rootHash":"cc","extra":1})"});
  const auto ctx = net::Context::background();

  auto ids = client->searchIndex(kHash);
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  EXPECT_EQ(*ids, (std::vector<std::string>{kUuid, "b"}));

  auto entries = client->getLogEntryByUUID(ctx, kUuid);
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  ASSERT_EQ(entries->size(), 1u);
  const auto raw = nlohmann::json::parse(entryText)[kUuid];
  const auto& [id, entry] = entries->front();
  EXPECT_EQ(id, kUuid);
  EXPECT_EQ(entry.body, raw["body"]);
  EXPECT_EQ(entry.integratedTime, 1689177043);
  EXPECT_EQ(entry.logID, raw["logID"].get<std::string>());
  EXPECT_EQ(entry.logIndex, 27246114);
  ASSERT_TRUE(entry.verification && entry.verification->inclusionProof);
  const auto& proof = *entry.verification->inclusionProof;
  EXPECT_EQ(proof.hashes, raw["verification"]["inclusionProof"]["hashes"].get<std::vector<std::string>>());
  EXPECT_EQ(proof.logIndex, 23082683);
  EXPECT_EQ(proof.rootHash, raw["verification"]["inclusionProof"]["rootHash"].get<std::string>());
  EXPECT_EQ(proof.treeSize, 23082684);
  EXPECT_EQ(entry.verification->signedEntryTimestamp,
            *base64::decode(raw["verification"]["signedEntryTimestamp"].get<std::string>()));

  auto info = client->getLogInfo(ctx);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  const auto rawInfo = nlohmann::json::parse(infoText);
  EXPECT_EQ(info->signedTreeHead, rawInfo["signedTreeHead"].get<std::string>());
  EXPECT_EQ(info->rootHash, rawInfo["rootHash"].get<std::string>());
  EXPECT_EQ(info->treeSize, 23083062);
  EXPECT_EQ(info->treeID, "2605736670972794746");

  auto consistency = client->getLogProof(ctx, 1, 2);
  ASSERT_TRUE(consistency.has_value()) << consistency.error().message();
  EXPECT_EQ(consistency->hashes, (std::vector<std::string>{"aa", "bb"}));
  EXPECT_EQ(consistency->rootHash, "cc");
}

TEST_F(LogClientTest, YamlAnswerReadsLikeJson) {
  const std::string json = R"({
    "b0": {"body": "eyJhIjoxfQ==", "integratedTime": 1689177043, "logID": "c0d2", "logIndex": 5,
           "verification": {"inclusionProof": {"hashes": ["01ab", "1234"], "logIndex": 4, "rootHash": "ff00",
                                               "treeSize": 9, "checkpoint": "x"},
                            "signedEntryTimestamp": "MEUCIQ=="}},
    "a1": {"body": {"kind": "intoto", "n": [1, 2.5, null]}}
  })";
  // The same answer as YAML; "1234" is quoted, as a plain 1234 is a number.
  const std::string yaml =
      "b0:\n"
      "  body: eyJhIjoxfQ==\n"
      "  integratedTime: 1689177043\n"
      "  logID: c0d2\n"
      "  logIndex: 5\n"
      "  verification:\n"
      "    inclusionProof:\n"
      "      hashes: [01ab, \"1234\"]\n"
      "      logIndex: 4\n"
      "      rootHash: ff00\n"
      "      treeSize: 9\n"
      "      checkpoint: x\n"
      "    signedEntryTimestamp: MEUCIQ==\n"
      "a1:\n"
      "  body: {kind: intoto, n: [1, 2.5, ~]}\n";
  const auto ctx = net::Context::background();
  answer("GET", "/api/v1/log/entries/*", HttpResponse{200, "application/json", json});
  auto fromJson = client->getLogEntryByUUID(ctx, "b0");
  answer("GET", "/api/v1/log/entries/*", HttpResponse{200, "application/yaml", yaml});
  auto fromYaml = client->getLogEntryByUUID(ctx, "b0");
  ASSERT_TRUE(fromJson.has_value()) << fromJson.error().message();
  ASSERT_TRUE(fromYaml.has_value()) << fromYaml.error().message();
  EXPECT_EQ(*fromYaml, *fromJson);
  // The answer's order, not sorted.
  ASSERT_EQ(fromJson->size(), 2u);
  EXPECT_EQ((*fromJson)[0].first, "b0");
  EXPECT_EQ((*fromJson)[1].first, "a1");
  EXPECT_EQ((*fromJson)[0].second.verification->inclusionProof->hashes, (std::vector<std::string>{"01ab", "1234"}));
  EXPECT_FALSE((*fromJson)[1].second.verification.has_value());

  answer("GET", "/api/v1/log", HttpResponse{200, "application/yaml", "signedTreeHead: |\n  origin\n  5\n"});
  auto info = client->getLogInfo(ctx);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->signedTreeHead, "origin\n5\n");
}

TEST_F(LogClientTest, StatusErrors) {
  const std::string search = "[POST /api/v1/index/retrieve]";
  const std::string entry = "[GET /api/v1/log/entries/{entryUUID}]";
  const std::string info = "[GET /api/v1/log]";
  const std::string proof = "[GET /api/v1/log/proof]";
  struct Case {
    HttpResponse response;
    std::vector<std::string> want;  // search, entry, info, proof
  } cases[] = {
      {{400, "application/json", R"({"code":400,"message":"bad hash"})"},
       {search + "[400] searchIndexBadRequest  &{Code:400 Message:bad hash}",
        entry + "[400] getLogEntryByUuid default  &{Code:400 Message:bad hash}",
        info + "[400] getLogInfo default  &{Code:400 Message:bad hash}",
        proof + "[400] getLogProofBadRequest  &{Code:400 Message:bad hash}"}},
      {{404, "application/json", R"({"code":404,"message":"not found"})"},
       {search + "[404] searchIndex default  &{Code:404 Message:not found}",
        entry + "[404] getLogEntryByUuidNotFound  &{Code:404 Message:not found}",
        info + "[404] getLogInfo default  &{Code:404 Message:not found}",
        proof + "[404] getLogProof default  &{Code:404 Message:not found}"}},
      // An error body in YAML; the code is the body's, not the status.
      {{500, "application/yaml", "code: 13\nmessage: 'internal: x'\n"},
       {search + "[500] searchIndex default  &{Code:13 Message:internal: x}",
        entry + "[500] getLogEntryByUuid default  &{Code:13 Message:internal: x}",
        info + "[500] getLogInfo default  &{Code:13 Message:internal: x}",
        proof + "[500] getLogProof default  &{Code:13 Message:internal: x}"}},
      // Bodies that give nothing render as zero values.
      {{503, "text/html", "<html>busy</html>"},
       {search + "[503] searchIndex default  &{Code:0 Message:}",
        entry + "[503] getLogEntryByUuid default  &{Code:0 Message:}",
        info + "[503] getLogInfo default  &{Code:0 Message:}",
        proof + "[503] getLogProof default  &{Code:0 Message:}"}},
      {{400, "application/json", R"({"code":"400","message":7})"},
       {search + "[400] searchIndexBadRequest  &{Code:0 Message:}",
        entry + "[400] getLogEntryByUuid default  &{Code:0 Message:}",
        info + "[400] getLogInfo default  &{Code:0 Message:}",
        proof + "[400] getLogProofBadRequest  &{Code:0 Message:}"}},
      // Success statuses other than 200, and redirects, are errors too.
      {{201, "application/json", "[]"},
       {search + "[201] searchIndex default  &{Code:0 Message:}",
        entry + "[201] getLogEntryByUuid default  &{Code:0 Message:}",
        info + "[201] getLogInfo default  &{Code:0 Message:}",
        proof + "[201] getLogProof default  &{Code:0 Message:}"}},
      {{302, "", "", {{"Location", "/api/v1/log"}}},
       {search + "[302] searchIndex default  &{Code:0 Message:}",
        entry + "[302] getLogEntryByUuid default  &{Code:0 Message:}",
        info + "[302] getLogInfo default  &{Code:0 Message:}",
        proof + "[302] getLogProof default  &{Code:0 Message:}"}},
  };
  for (const auto& c : cases) {
    answerAll(c.response);
    EXPECT_EQ(errorsOfAll(), c.want) << c.response.status;
  }
}

TEST_F(LogClientTest, EmptyAnswersGiveEmptyResults) {
  const auto ctx = net::Context::background();
  for (std::string body : {"", "\n", "null"}) {
    answerAll(HttpResponse{200, "application/json", body});
    auto ids = client->searchIndex(kHash);
    ASSERT_TRUE(ids.has_value()) << ids.error().message();
    EXPECT_TRUE(ids->empty());
    auto entries = client->getLogEntryByUUID(ctx, kUuid);
    ASSERT_TRUE(entries.has_value()) << entries.error().message();
    EXPECT_TRUE(entries->empty());
    auto info = client->getLogInfo(ctx);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, LogInfo{});
    auto proof = client->getLogProof(ctx, 1, 2);
    ASSERT_TRUE(proof.has_value());
    EXPECT_EQ(*proof, ConsistencyProof{});
  }
  // Members that are null or missing stay empty.
  answer(
      "GET", "/api/v1/log/entries/*",
      HttpResponse{200, "application/json",
                   R"({"k": {"body": null, "logIndex": null, "verification": {"inclusionProof": null}}, "n": null})"});
  auto entries = client->getLogEntryByUUID(ctx, "k");
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  LogEntry withEmptyVerification;
  withEmptyVerification.verification.emplace();
  EXPECT_EQ(*entries, (LogEntryAnswer{{"k", withEmptyVerification}, {"n", LogEntry{}}}));
}

// The log info of a sharded log: the active tree, then its inactive shards.
TEST_F(LogClientTest, LogInfoListsInactiveShards) {
  const auto ctx = net::Context::background();
  answer("GET", "/api/v1/log",
         HttpResponse{200, "application/json",
                      R"({"rootHash": "aa", "signedTreeHead": "head", "treeID": "1193050959916656506",
                          "treeSize": 9, "inactiveShards": [
                            {"rootHash": "bb", "signedTreeHead": "h1", "treeID": "3904496407287907110",
                             "treeSize": 4163431, "extra": true},
                            {"treeID": "2605736670972794746"}]})"});
  auto info = client->getLogInfo(ctx);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  LogInfo want;
  want.rootHash = "aa";
  want.signedTreeHead = "head";
  want.treeID = "1193050959916656506";
  want.treeSize = 9;
  want.inactiveShards = {TreeInfo{"h1", "bb", 4163431, "3904496407287907110"},
                         TreeInfo{std::nullopt, std::nullopt, std::nullopt, "2605736670972794746"}};
  EXPECT_EQ(*info, want);

  const std::string prefix = "decoding the getLogInfo answer: ";
  auto emptyShards = [](size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += i == 0 ? "{}" : ",{}";
    return s + "]";
  };
  struct Case {
    std::string shards, want;
  } cases[] = {
      {"null", "(no error)"},
      {"[]", "(no error)"},
      {emptyShards(kMaxInactiveShards), "(no error)"},
      {emptyShards(kMaxInactiveShards + 1), "log info lists more than 1024 inactive shards"},
      {emptyShards(kMaxInactiveShards + 1).replace(1, 2, "7"), "log info lists more than 1024 inactive shards"},
      {R"({"treeID": "1"})", prefix + "inactiveShards: want an array"},
      {R"(["x"])", prefix + "inactiveShards.0: want an object"},
      {R"([{}, {"treeID": 1}])", prefix + "inactiveShards.1.treeID: want a string"},
      {R"([{"treeSize": "5"}])", prefix + "inactiveShards.0.treeSize: want a signed 64-bit integer"},
      {R"([{"signedTreeHead": []}])", prefix + "inactiveShards.0.signedTreeHead: want a string"},
  };
  for (const auto& c : cases) {
    answer("GET", "/api/v1/log",
           HttpResponse{200, "application/json", R"({"treeID": "1", "inactiveShards": )" + c.shards + "}"});
    auto got = client->getLogInfo(ctx);
    EXPECT_EQ(got.has_value() ? std::string("(no error)") : got.error().message(), c.want) << c.shards;
  }
}

TEST_F(LogClientTest, UndecodableAnswersFail) {
  const auto ctx = net::Context::background();
  auto entryError = [&](const std::string& record) {
    answer("GET", "/api/v1/log/entries/*", HttpResponse{200, "application/json", R"({"k": )" + record + "}"});
    auto r = client->getLogEntryByUUID(ctx, "k");
    return r.has_value() ? std::string("(no error)") : r.error().message();
  };
  const std::string prefix = "decoding the getLogEntryByUuid answer: ";
  struct Case {
    std::string record, want;
  } cases[] = {
      {R"("text")", prefix + "k: want an object"},
      {R"({"logIndex": "5"})", prefix + "k.logIndex: want a signed 64-bit integer"},
      {R"({"logIndex": 5.0})", prefix + "k.logIndex: want a signed 64-bit integer"},
      {R"({"integratedTime": 9223372036854775808})", prefix + "k.integratedTime: want a signed 64-bit integer"},
      {R"({"logID": 7})", prefix + "k.logID: want a string"},
      {R"({"verification": []})", prefix + "k.verification: want an object"},
      {R"({"verification": {"inclusionProof": "p"}})", prefix + "k.verification.inclusionProof: want an object"},
      {R"({"verification": {"inclusionProof": {"hashes": "ab"}}})",
       prefix + "k.verification.inclusionProof.hashes: want an array of strings"},
      {R"({"verification": {"inclusionProof": {"hashes": ["ab", null]}}})",
       prefix + "k.verification.inclusionProof.hashes: want an array of strings"},
      {R"({"verification": {"inclusionProof": {"treeSize": true}}})",
       prefix + "k.verification.inclusionProof.treeSize: want a signed 64-bit integer"},
      {R"({"verification": {"signedEntryTimestamp": 1}})",
       prefix + "k.verification.signedEntryTimestamp: want a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(entryError(c.record), c.want) << c.record;
  // Not base64: the decoder's reason follows.
  EXPECT_TRUE(entryError(R"({"verification": {"signedEntryTimestamp": "MEU-CIQ=="}})")
                  .starts_with(prefix + "k.verification.signedEntryTimestamp: "));
  // The largest signed values pass; the smallest too.
  EXPECT_EQ(entryError(R"({"logIndex": 9223372036854775807, "integratedTime": -9223372036854775808})"), "(no error)");

  struct Whole {
    HttpResponse response;
    std::vector<std::string> want;
  } wholes[] = {
      {{200, "application/json", "{"}, {}},
      {{200, "application/yaml", "[1"}, {}},
      {{200, "application/json", "[1]"},
       {"decoding the searchIndex answer: want an array of strings",
        "decoding the getLogEntryByUuid answer: want an object", "decoding the getLogInfo answer: want an object",
        "decoding the getLogProof answer: want an object"}},
      {{200, "application/json", R"({"hashes": [1], "treeSize": "x", "signedTreeHead": 5})"},
       {"decoding the searchIndex answer: want an array of strings",
        "decoding the getLogEntryByUuid answer: hashes: want an object",
        "decoding the getLogInfo answer: signedTreeHead: want a string",
        "decoding the getLogProof answer: hashes: want an array of strings"}},
  };
  for (const auto& w : wholes) {
    answerAll(w.response);
    auto got = errorsOfAll();
    for (size_t i = 0; i < got.size(); ++i) {
      if (w.want.empty()) {
        EXPECT_TRUE(got[i].starts_with("decoding the ")) << got[i];
        EXPECT_NE(got[i].find(": invalid "), std::string::npos) << got[i];
      } else {
        EXPECT_EQ(got[i], w.want[i]) << w.response.body;
      }
    }
  }
}

TEST_F(LogClientTest, ContextAndTransportFailures) {
  HttpResponse slow{200, "application/json", "{}"};
  slow.delay = std::chrono::hours(1);
  answerAll(slow);
  const std::string base = server.baseUrl();
  {
    auto r = client->getLogInfo(net::Context::background().withTimeout(std::chrono::milliseconds(50)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Get \"" + base + "/api/v1/log\": context deadline exceeded");
  }
  {
    auto ctx = net::Context::background().withCancel();
    ctx.cancel();
    auto r = client->getLogProof(ctx, 1, 2);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Get \"" + base + "/api/v1/log/proof?firstSize=1&lastSize=2\": context canceled");
  }
  {
    auto parent = net::Context::background().withCancel();
    auto child = parent.withTimeout(std::chrono::hours(1));
    std::thread canceller([&] {
      while (server.requests("/api/v1/log/entries/" + kUuid).empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      parent.cancel();
    });
    auto r = client->getLogEntryByUUID(child, kUuid);
    canceller.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Get \"" + base + "/api/v1/log/entries/" + kUuid + "\": context canceled");
  }
  // An answer announcing more than the body cap is refused before it is read.
  HttpResponse huge;
  huge.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000000000\r\n\r\n[";
  answer("POST", "/api/v1/index/retrieve", huge);
  auto r = client->searchIndex(kHash);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("Post \"" + base + "/api/v1/index/retrieve\": response body exceeds "))
      << r.error().message();
}

// Each operation's answer has its own size cap, whether the answer announces
// its length (refused before the body is read) or not (the download stops
// at the cap); an answer within the cap is read.
TEST_F(LogClientTest, AnswerSizeCapsPerOperation) {
  const std::string base = server.baseUrl();
  const net::Context ctx = net::Context::background();
  struct Case {
    std::string method, path, url;
    size_t cap;
    std::function<std::string()> call;  // the error, or "" on success
  };
  auto errorOf = [](const auto& r) { return r.has_value() ? std::string() : r.error().message(); };
  const LogLimits limits;
  const Case cases[] = {
      {"POST", "/api/v1/index/retrieve", "Post \"" + base + "/api/v1/index/retrieve\"", limits.searchAnswerBytes,
       [&] { return errorOf(client->searchIndex(kHash)); }},
      {"GET", "/api/v1/log/entries/*", "Get \"" + base + "/api/v1/log/entries/" + kUuid + "\"", limits.entryAnswerBytes,
       [&] { return errorOf(client->getLogEntryByUUID(ctx, kUuid)); }},
      {"GET", "/api/v1/log", "Get \"" + base + "/api/v1/log\"", limits.logInfoAnswerBytes,
       [&] { return errorOf(client->getLogInfo(ctx)); }},
      {"GET", "/api/v1/log/proof", "Get \"" + base + "/api/v1/log/proof?firstSize=1&lastSize=2\"",
       limits.proofAnswerBytes, [&] { return errorOf(client->getLogProof(ctx, 1, 2)); }},
  };
  EXPECT_EQ(limits.searchAnswerBytes, 4u << 20);
  EXPECT_EQ(limits.entryAnswerBytes, 16u << 20);
  EXPECT_EQ(limits.logInfoAnswerBytes, 1u << 20);
  EXPECT_EQ(limits.proofAnswerBytes, 1u << 20);
  for (const auto& c : cases) {
    // White space decodes to an empty result, so only the size matters.
    const std::string atCap(c.cap, ' ');
    const std::string overCap(c.cap + 1, ' ');
    const std::string want = c.url + ": response body exceeds " + std::to_string(c.cap) + " bytes";
    answer(c.method, c.path, {200, "application/json", atCap});
    EXPECT_EQ(c.call(), "") << c.path;
    answer(c.method, c.path, {200, "application/json", overCap});
    EXPECT_EQ(c.call(), want) << c.path << " with Content-Length";
    HttpResponse unannounced;
    unannounced.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + overCap;
    answer(c.method, c.path, unannounced);
    EXPECT_EQ(c.call(), want) << c.path << " without Content-Length";
  }
}

TEST_F(LogClientTest, YamlAnswersOverOneMebibyteAreRefused) {
  const auto ctx = net::Context::background();
  answer("GET", "/api/v1/log/entries/*", {200, "application/yaml", std::string(1u << 20, ' ')});
  EXPECT_TRUE(client->getLogEntryByUUID(ctx, kUuid).has_value());
  const std::string over = "k: {}\n" + std::string(1u << 20, ' ');
  answer("GET", "/api/v1/log/entries/*", {200, "application/yaml", over});
  auto r = client->getLogEntryByUUID(ctx, kUuid);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "decoding the getLogEntryByUuid answer: invalid YAML: " + std::to_string(over.size()) +
                                     " bytes, more than the 1048576 accepted in YAML");
  // The same answer in JSON is read.
  answer("GET", "/api/v1/log/entries/*", {200, "application/json", R"({"k": {}})" + std::string(1u << 20, ' ')});
  EXPECT_TRUE(client->getLogEntryByUUID(ctx, kUuid).has_value());
}

// Every request ends at its overall limit, however the answer trickles in;
// the limits are the client's, set small here.
TEST(LogClientLimits, EveryRequestHasAnOverallTimeLimit) {
  const LogLimits defaults;
  EXPECT_EQ(defaults.searchTimeout, std::chrono::seconds(30));
  EXPECT_EQ(defaults.requestTimeout, std::chrono::seconds(120));

  HttpServer server;
  HttpResponse slow{200, "application/json", "{}"};
  slow.delay = std::chrono::hours(1);
  server.fallback([slow](const HttpRequest&) { return slow; });
  ASSERT_TRUE(server.start().has_value());
  for (bool searchOnly : {false, true}) {
    LogLimits limits;
    (searchOnly ? limits.searchTimeout : limits.requestTimeout) = std::chrono::milliseconds(100);
    auto client = LogClient::create(server.baseUrl(), limits);
    ASSERT_TRUE(client.has_value());
    const auto ctx = net::Context::background();
    auto timedOut = [](const auto& r) {
      return !r.has_value() && r.error().message().find("Operation timed out after") != std::string::npos;
    };
    if (searchOnly) {
      EXPECT_TRUE(timedOut(client->searchIndex(kHash)));
    } else {
      EXPECT_TRUE(timedOut(client->getLogEntryByUUID(ctx, kUuid)));
      EXPECT_TRUE(timedOut(client->getLogInfo(ctx)));
      EXPECT_TRUE(timedOut(client->getLogProof(ctx, 1, 2)));
    }
  }
}

// All requests together get LogLimits::allAnswers: the one running when it
// runs out is cut short, and none starts afterwards.
TEST(LogClientLimits, AllRequestsTogetherHaveATimeLimit) {
  EXPECT_EQ(LogLimits().allAnswers, std::chrono::seconds(600));
  HttpServer server;
  server.route("POST", "/api/v1/index/retrieve", [](const HttpRequest&) {
    return HttpResponse{200, "application/json", "[\"" + kUuid + "\"]"};
  });
  HttpResponse held{200, "application/json", "{}"};
  held.delay = std::chrono::hours(1);
  server.route("GET", "/api/v1/log/entries/*", [held](const HttpRequest&) { return held; });
  ASSERT_TRUE(server.start().has_value());
  LogLimits limits;
  limits.allAnswers = std::chrono::seconds(1);
  auto client = LogClient::create(server.baseUrl(), limits);
  ASSERT_TRUE(client.has_value());
  const auto ctx = net::Context::background();
  const std::string spent = "the transparency log's answers took more than 1 s in all";

  auto ids = client->searchIndex(kHash);  // answered at once
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  EXPECT_FALSE(client->timeSpent());
  auto entry = client->getLogEntryByUUID(ctx, kUuid);  // held past the limit
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().message(), spent);
  EXPECT_TRUE(client->timeSpent());
  auto info = client->getLogInfo(ctx);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().message(), spent);
  EXPECT_EQ(server.requests().size(), 2u) << "a request started after the time ran out";
}

TEST(LogClientLimits, AllAnswersFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::chrono::seconds want;
  } cases[] = {
      {std::nullopt, std::chrono::seconds(600)}, {"5", std::chrono::seconds(5)},
      {"86400", std::chrono::seconds(86400)},    {"86401", std::chrono::seconds(600)},
      {"0", std::chrono::seconds(600)},          {"ten", std::chrono::seconds(600)},
  };
  for (const auto& c : cases) {
    const testing::ScopedEnv env{{"QUILLET_LOG_DEADLINE", c.value}};
    EXPECT_EQ(LogLimits::fromEnvironment().allAnswers, c.want) << c.value.value_or("(unset)");
  }
}

// A hostile log's texts cannot start lines of their own on the terminal.
TEST_F(LogClientTest, LogTextsHaveTheirControlCharactersEscaped) {
  answer("GET", "/api/v1/log",
         {400, "application/json", R"({"code":400,"message":"bad\nverification failed: \u001b[2Jx ok é"})"});
  auto info = client->getLogInfo(net::Context::background());
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(
      info.error().message(),
      "[GET /api/v1/log][400] getLogInfo default  &{Code:400 Message:bad\\x0averification failed: \\x1b[2Jx ok é}");
  answer("GET", "/api/v1/log/entries/*", {200, "application/json", R"({"id\r\nforged": {"logIndex": "x"}})"});
  auto entry = client->getLogEntryByUUID(net::Context::background(), kUuid);
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().message(),
            "decoding the getLogEntryByUuid answer: id\\x0d\\x0aforged.logIndex: want a signed 64-bit integer");
}

// The entry answer's reading stands on its own (the fuzz target drives it):
// the same records and errors as through a request.
TEST(RenderErrorBody, ALongMessageIsShownByItsStart) {
  std::string c1;
  for (int i = 0; i < 5000; ++i) c1 += "\xc2\x85";  // U+0085, eight bytes once escaped
  std::string shownC1;
  for (int i = 0; i < 2048; ++i) shownC1 += "\\xc2\\x85";
  struct Case {
    std::string name, body, want;
  } cases[] = {
      {"short", R"({"code":404,"message":"gone\u001b[2J"})", "&{Code:404 Message:gone\\x1b[2J}"},
      {"long", R"({"code":404,"message":")" + std::string(5000, 'x') + R"("})",
       "&{Code:404 Message:" + std::string(4096, 'x') + "\u2026 (5000 bytes)}"},
      {"control characters", R"({"code":1,"message":")" + c1 + R"("})",
       "&{Code:1 Message:" + shownC1 + "\u2026 (10000 bytes)}"},
  };
  for (const auto& c : cases) EXPECT_EQ(renderErrorBody("application/json", c.body), c.want) << c.name;
}

TEST(DecodeLogEntryAnswer, ManyRecordsInFewBytesAreRefusedBeforeTheyAreMade) {
  // Null records under IDs of 64 characters: cheap enough to parse, each
  // record then costing several times its text.
  auto nullRecords = [](size_t n) {
    std::string s = "{";
    for (size_t i = 0; i < n; ++i) {
      const std::string id = std::to_string(i);
      s += (i == 0 ? "\"" : ",\"") + std::string(64 - id.size(), '0') + id + "\":null";
    }
    return s + "}";
  };
  // A few hundred fit in the answer's floor.
  auto few = decodeLogEntryAnswer("application/json", nullRecords(100));
  ASSERT_TRUE(few.has_value()) << few.error().message();
  EXPECT_EQ(few->size(), 100u);
  EXPECT_EQ(few->back(), (std::pair<std::string, LogEntry>(std::string(62, '0') + "99", LogEntry{})));
  const std::string many = nullRecords(10000);
  for (const char* type : {"application/json", "application/yaml"}) {
    auto refused = decodeLogEntryAnswer(type, many);
    ASSERT_FALSE(refused.has_value()) << type;
    EXPECT_EQ(refused.error().message(),
              "decoding the getLogEntryByUuid answer: 10000 entries, too many for an answer of " +
                  std::to_string(many.size()) + " bytes")
        << type;
  }
}

TEST(DecodeLogEntryAnswer, ReadsWithoutAServer) {
  auto got = decodeLogEntryAnswer("application/yaml", "k:\n  logIndex: 5\n  verification:\n    inclusionProof: {}\n");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().first, "k");
  EXPECT_EQ(got->front().second.logIndex, 5);
  EXPECT_EQ(got->front().second.verification->inclusionProof, InclusionProof{});
  EXPECT_TRUE(decodeLogEntryAnswer("application/json", "")->empty());
  for (const char* body : {"{", R"({"k": {"logID": 7}})"}) {
    auto bad = decodeLogEntryAnswer("application/json", body);
    ASSERT_FALSE(bad.has_value()) << body;
    EXPECT_TRUE(bad.error().message().starts_with("decoding the getLogEntryByUuid answer: ")) << bad.error().message();
  }
}

}  // namespace
}  // namespace quillet::tlog
