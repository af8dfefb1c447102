// A TUF repository built by the test, served over HTTP on loopback, and a
// local copy seeded with its first root.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "pkg/provenance/trust/trust_root_client.h"
#include "pkg/provenance/trust/tuf_store.h"
#include "tests/support/http_server.h"
#include "tests/support/tuf_repo.h"
#include "tests/trust/trust_fixtures.h"

namespace quillet::trust::testing {

using quillet::testing::HttpRequest;
using quillet::testing::HttpResponse;
using quillet::testing::HttpServer;
using quillet::testing::TufRepo;
using quillet::testing::TufRepoOptions;

class MirrorWorld {
 public:
  explicit MirrorWorld(TufRepoOptions options = {}) : repo(options) {
    sync();
    server.fallback([this](const HttpRequest& request) { return serve(request); });
    const auto started = server.start();
    EXPECT_TRUE(started) << started.error().message();
  }

  // Publishes the repository's pending edits and serves them.
  void publish() {
    repo.publish();
    sync();
  }
  // Serves the repository's files as they are now (after a setFile, say).
  void sync() {
    std::lock_guard lock(mutex_);
    files_ = repo.files();
  }

  // The local copy as a first run finds it: the repository's first root in
  // "tuf.db" and "remote.json" naming this mirror.
  void seed(const std::filesystem::path& localDir) const {
    std::filesystem::create_directories(localDir);
    auto store = LevelDbMetadataStore::open(localDir / "tuf.db");
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE((*store)->put({{"root.json", repo.rootJson(1)}}));
    const nlohmann::json remote = {{"mirror", server.baseUrl()}};
    quillet::testing::writeFile(localDir / "remote.json", remote.dump());
  }

  // Client options for this mirror, starting from the first root.
  TrustRootOptions options(std::optional<std::filesystem::path> localDir,
                           Updater::Clock::time_point now = Updater::Clock::now()) const {
    TrustRootOptions o;
    o.localDir = std::move(localDir);
    o.initialRoot = repo.rootJson(1);
    o.mirror = server.baseUrl();
    o.now = now;
    return o;
  }

  TufRepo repo;

 private:
  HttpResponse serve(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(request.path.substr(1));
    if (request.method != "GET" || it == files_.end()) return HttpResponse{404, "", ""};
    return HttpResponse{200, "application/octet-stream", it->second};
  }

  std::mutex mutex_;
  std::map<std::string, std::string> files_;

 public:
  // Last member: stopped (and its threads joined) before the files go.
  HttpServer server;
};

}  // namespace quillet::trust::testing
