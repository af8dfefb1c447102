// The README's "Try it" section, run as it is written: its commands, from the
// source tree, with no network, against the committed demo in examples/; what
// each writes to standard error is what the README shows under it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace quillet {
namespace {

const std::filesystem::path kSource = QUILLET_SOURCE_DIR;
const std::string kBinaryDir = QUILLET_BINARY_DIR "/cmd/quillet";

// One command of the section: the line after "$ " (continuation lines
// joined), and the lines shown under it.
struct Shown {
  std::string command;
  std::string output;
};

// The indented blocks of the README section headed "## Try it".
std::vector<Shown> tryItCommands() {
  const auto lines = testing::lines(testing::readFile(kSource / "README.md"));
  std::vector<Shown> out;
  bool inSection = false;
  bool continued = false;
  for (const auto& line : lines) {
    if (line.starts_with("## ")) {
      inSection = line == "## Try it";
      continue;
    }
    if (!inSection || !line.starts_with("    ")) {
      if (inSection && !line.empty()) continued = false;
      continue;
    }
    const std::string text = line.substr(4);
    if (text.starts_with("$ ")) {
      out.push_back({text.substr(2), ""});
    } else if (continued) {
      out.back().command += "\n" + text;
    } else if (!out.empty()) {
      out.back().output += text + "\n";
      continue;
    }
    continued = !out.empty() && out.back().command.ends_with("\\");
  }
  return out;
}

TEST(TryIt, TheReadmesCommandsDoWhatItShows) {
  const auto commands = tryItCommands();
  ASSERT_EQ(commands.size(), 2u) << "the section shows a success and a failure";
  const std::string artifactHash = hex::encode(crypto::sha256(asBytes(testing::readFile(kSource / "examples/hello"))));

  for (size_t i = 0; i < commands.size(); ++i) {
    const auto& c = commands[i];
    SCOPED_TRACE(c.command);
    // A user's shell: no setting of the test's own environment leaks in.
    testing::ChildSpec spec;
    spec.program = "/usr/bin/env";
    spec.args = {"-i", "PATH=" + kBinaryDir + ":/usr/bin:/bin", "HOME=/nonexistent", "/bin/sh", "-c", c.command};
    spec.workDir = kSource;
    spec.ownNetwork = true;  // nothing outside is reachable
    auto r = testing::runChild(spec);
    if (r.status == testing::kNoNetworkNamespace) {
      spec.ownNetwork = false;  // where none can be had, the network is merely not used
      r = testing::runChild(spec);
    }
    EXPECT_EQ(r.err, c.output);
    if (i == 0) {
      EXPECT_EQ(r.status, 0);
      const auto statement = nlohmann::json::parse(r.out);
      EXPECT_EQ(statement["subject"][0]["digest"]["sha256"], artifactHash);
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
}  // namespace quillet
