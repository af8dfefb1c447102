// The fixture every end-to-end test stands on: skipped where the sandbox
// cannot run, a fresh world in a scratch directory with the artifact written,
// quillet run on it with the usual flags, and the directory kept for
// inspection when QUILLET_E2E_KEEP=1.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "tests/e2e/sandbox.h"
#include "tests/e2e/world.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace quillet::e2e {

// The last line of `text`; "" when it has none (a run's verdict is the last
// line of its standard error).
inline std::string lastLine(const std::string& text) {
  const auto all = testing::lines(text);
  return all.empty() ? "" : all.back();
}

// One request the log received: the connection it came on (counted from 1),
// and "METHOD TARGET".
struct Received {
  std::size_t connection;
  std::string request;
  bool operator==(const Received&) const = default;
};
inline void PrintTo(const Received& r, std::ostream* os) { *os << r.connection << " " << r.request; }

class WorldTest : public ::testing::Test {
 protected:
  // The artifact every world holds, and the repository it is verified for.
  static constexpr std::string_view kArtifactBytes = "the artifact's bytes\n";
  static constexpr const char* kSource = "github.com/octo/app";

  // `scratchPrefix` names the scratch directory (`<prefix>-XXXXXX`).
  explicit WorldTest(std::string scratchPrefix) : scratchPrefix_(std::move(scratchPrefix)) {}

  // A fixture that sets up more calls this first and stops when IsSkipped().
  void SetUp() override {
    if (const auto why = sandboxUnavailableReason(); !why.empty()) GTEST_SKIP() << why;
    dir_ = scratch_.emplace(scratchPrefix_).path();
    world_.emplace(World::make(dir_));
    artifact_ = world_->writeFile("app-linux-amd64", std::string(kArtifactBytes));
    artifactHash_ = hex::encode(crypto::sha256(asBytes(kArtifactBytes)));
  }
  void TearDown() override {
    const char* keep = std::getenv("QUILLET_E2E_KEEP");
    if (scratch_ && keep != nullptr && std::string(keep) == "1") scratch_->keep();
  }

  World& world() { return *world_; }
  const World& world() const { return *world_; }

  // Runs quillet on the world's provenance.json for the artifact and
  // `source`, `extra` flags after those.
  Result<RunResult> run(const std::vector<std::string>& extra = {}, const std::string& source = kSource,
                        StdoutTo stdoutTo = StdoutTo::kFile) const {
    std::vector<std::string> args = {
        "--provenance", (dir_ / "provenance.json").string(), "--artifact-path", artifact_.string(), "--source", source};
    args.insert(args.end(), extra.begin(), extra.end());
    return world().run(args, stdoutTo);
  }
  // run(), which must reach quillet; an empty result when it does not.
  RunResult verify(const std::vector<std::string>& extra = {}, const std::string& source = kSource,
                   StdoutTo stdoutTo = StdoutTo::kFile) const {
    auto r = run(extra, source, stdoutTo);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r.value_or(RunResult{});
  }

  // The requests the log received so far, in order.
  std::vector<Received> requestsByConnection() const {
    std::vector<Received> out;
    std::ifstream in(dir_ / "connections");
    for (std::string number, host, request; in >> number >> host && std::getline(in, request);) {
      out.push_back({std::stoul(number), request.substr(1)});
    }
    return out;
  }

  std::optional<testing::ScratchDir> scratch_;
  std::filesystem::path dir_;
  std::optional<World> world_;
  std::filesystem::path artifact_;
  std::string artifactHash_;

 private:
  std::string scratchPrefix_;
};

}  // namespace quillet::e2e
