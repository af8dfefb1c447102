// Black-box tests of the built quillet binary: what it writes to which
// stream, and its exit status.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "tests/cmd/usage_text.h"
#include "tests/e2e/statement_maker.h"
#include "tests/e2e/world.h"
#include "tests/support/bundle_maker.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::ScratchDir;

const std::string kBinary = QUILLET_BINARY_DIR "/cmd/quillet/quillet";

using Outcome = testing::ChildOutcome;
constexpr int kNoNamespace = testing::kNoNetworkNamespace;

// Runs the binary as `argv0` with `args` and waits for it. With `isolated`,
// the binary runs in a network namespace of its own, without any interface
// up, and with its home and trust-root directory in a scratch directory: a
// verification that gets as far as the outside services reaches no address
// and leaves no files behind. With `addressSpace`, the binary's address space
// is limited to that many bytes.
Outcome run(const std::vector<std::string>& args, const std::string& argv0 = kBinary, bool isolated = false,
            rlim_t addressSpace = 0) {
  ScratchDir home("quillet-cmd");
  testing::ChildSpec spec;
  spec.program = kBinary;
  spec.argv0 = argv0;
  spec.args = args;
  spec.ownNetwork = isolated;
  spec.addressSpace = addressSpace;
  if (isolated) spec.env = {{"HOME", home.path().string()}, {"TUF_ROOT", (home.path() / "tuf").string()}};
  return testing::runChild(spec);
}

std::string usageOf(const std::string& program) { return testing::quilletUsage(program); }

const std::regex kFatalLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");

// The message of a fatal log line, or "<no fatal line>".
std::string fatalMessage(const std::string& err) {
  std::smatch m;
  return std::regex_match(err, m, kFatalLine) ? m[1].str() : "<no fatal line: " + err + ">";
}

TEST(QuilletCommand, HelpPrintsTheUsageListingOnly) {
  for (const std::string flag : {"-h", "--h", "-help", "--help"}) {
    const Outcome r = run({"-source", "x", flag, "-provenance", "p"});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out, "") << flag;
    EXPECT_EQ(r.err, usageOf(kBinary)) << flag;
  }
  // The listing names the program exactly as invoked.
  const Outcome r = run({"-h"}, "some name");
  EXPECT_EQ(r.err, usageOf("some name"));
}

TEST(QuilletCommand, MalformedCommandLines) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"---source", "x"}, "bad flag syntax: ---source"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-provenance", "p", "-tag"}, "flag needs an argument: -tag"},
      // Refused before any file is opened: neither file exists.
      {{"-artifact-path", "app", "-provenance", "p.json", "-source", "octo/app", "v1.4.2", "-tag", "v1.4.2"},
       "unexpected argument: v1.4.2"},
  };
  for (const auto& [args, message] : cases) {
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_EQ(r.out, "") << message;
    EXPECT_EQ(r.err, message + "\n" + usageOf(kBinary));
  }
}

TEST(QuilletCommand, MissingRequiredFlagsAndExclusiveTags) {
  const std::vector<std::string> all = {"-provenance", "p", "-artifact-path", "a", "-source", "s"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> v = all;
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, usageOf(kBinary)},
      {{"-provenance", "p", "-artifact-path", "a"}, usageOf(kBinary)},
      {with({"-source="}), usageOf(kBinary)},
      {with({"--artifact-path", ""}), usageOf(kBinary)},
      // Flags after the first plain word are ignored.
      {[&] {
         std::vector<std::string> v = {"word"};
         v.insert(v.end(), all.begin(), all.end());
         return v;
       }(),
       usageOf(kBinary)},
      // A missing required flag wins over the exclusion.
      {{"-provenance", "p", "-tag", "t", "-versioned-tag", "v1"}, usageOf(kBinary)},
      {with({"-tag=", "-versioned-tag", "v1"}), "'version' and 'tag' options cannot be used together\n"},
      {with({"-versioned-tag=", "--tag", "v1"}), "'version' and 'tag' options cannot be used together\n"},
  };
  for (const auto& [args, want] : cases) {
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, want);
  }
}

TEST(QuilletCommand, FileErrors) {
  ScratchDir dir("quillet-cmd");
  const std::string missing = (dir.path() / "missing").string();
  const std::string present = dir.write("present", "{}").string();
  const std::string directory = dir.path().string();
  auto args = [](const std::string& artifact, const std::string& provenance) {
    return std::vector<std::string>{"-artifact-path", artifact, "-provenance", provenance, "-source", "o/r"};
  };

  // The artifact is opened first: its error is the one reported.
  Outcome r = run(args(missing, missing + "2"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(fatalMessage(r.err), "open " + missing + ": no such file or directory");

  r = run(args(directory, present));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(fatalMessage(r.err), "read " + directory + ": is a directory");

  r = run(args(present, missing));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "verification failed: open " + missing + ": no such file or directory\n");

  r = run(args(present, directory));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "verification failed: read " + directory + ": is a directory\n");
}

TEST(QuilletCommand, FatalLineCarriesTheLocalTime) {
  const time_t before = ::time(nullptr);
  const Outcome r = run({"-artifact-path", "/nonexistent/a", "-provenance", "p", "-source", "s"});
  const time_t after = ::time(nullptr);
  std::vector<std::string> stamps;
  for (time_t t = before; t <= after; ++t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
    stamps.push_back(buf);
  }
  bool matched = false;
  for (const auto& s : stamps) matched = matched || r.err == s + "open /nonexistent/a: no such file or directory\n";
  EXPECT_TRUE(matched) << r.err;
}

// Whatever the provenance holds, a failed verification ends with its
// failure line on standard error and writes nothing to standard output.
TEST(QuilletCommand, BadProvenanceNeverReachesStandardOutput) {
  ScratchDir dir("quillet-cmd");
  const std::string artifact = dir.write("artifact", "").string();
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"empty", ""},
      {"binary", std::string("\x7f"
                             "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                             16)},
      {"invalid UTF-8", "{\"payload\":\"\xc3\x28\",\"payloadType\":\"\xff\"}"},
      {"deep nesting", std::string(1'000'000, '[')},
      {"duplicate keys", R"({"payload":"e30=","payload":"e30=","signatures":[],"signatures":[]})"},
      {"empty envelope", "{}"},
  };
  {
    // About 100 MB: an envelope with a huge payload.
    std::ofstream big(dir.path() / "big", std::ios::binary);
    big << R"({"payloadType":"application/vnd.in-toto+json","payload":")";
    const std::string block(1 << 20, 'A');
    for (int i = 0; i < 100; ++i) big << block;
    big << R"(","signatures":[]})";
  }
  for (const auto& [name, content] : inputs) dir.write(name, content);
  inputs.emplace_back("big", "");
  for (const auto& [name, content] : inputs) {
    const Outcome r = run({"-artifact-path", artifact, "-provenance", (dir.path() / name).string(), "-source", "o/r"},
                          kBinary, /*isolated=*/true);
    if (r.status == kNoNamespace) GTEST_SKIP() << "no network namespace available";
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.out, "") << name;
    ASSERT_TRUE(r.err.ends_with("\n")) << name << ": " << r.err;
    const size_t lastLine = r.err.rfind('\n', r.err.size() - 2);
    const std::string last = r.err.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
    EXPECT_TRUE(last.starts_with("verification failed: ")) << name << ": " << r.err;
  }
}

// Bundles of the public conformance suite, with no network at all and their
// trust material in files or in their trusted roots: their signer is not the
// trusted builder, so a bundle that verifies shows its entry and its
// identity and then fails at the identity; the others fail as no valid entry,
// the debug account telling why where a case names it. An entry of the
// second generation has its time from its timestamp alone, which only a
// trusted root's authority can vouch for; an entry of the first generation
// that carries a timestamp has it checked against the trusted root too, at
// its genTime (the custom root's authority is valid in 2023 only).
TEST(QuilletCommand, ConformanceBundlesVerifyOfflineUpToTheIdentity) {
  ScratchDir dir("quillet-cmd");
  const std::string artifact = dir.write("artifact", "").string();
  const std::string vectors = QUILLET_VECTORS_DIR;
  const std::string roots = dir.write("fulcio.pem", testing::readVector("trust/fulcio_v1.crt.pem") + "\n" +
                                                        testing::readVector("trust/fulcio_intermediate_v1.crt.pem"))
                                .string();
  const std::string rekor = vectors + "/trust/rekor.pub";
  const std::string ct = vectors + "/trust/ctfe_2022.pub";
  using Env = std::vector<std::pair<std::string, std::string>>;
  const Env files = {
      {"SIGSTORE_REKOR_PUBLIC_KEY", rekor}, {"SIGSTORE_ROOT_FILE", roots}, {"SIGSTORE_CT_LOG_PUBLIC_KEY_FILE", ct}};
  const Env production = {{"QUILLET_TRUSTED_ROOT", vectors + "/trust/trusted_root.json"}};
  const Env custom = {{"QUILLET_TRUSTED_ROOT", vectors + "/bundles/intoto-with-custom-trust-root/trusted_root.json"}};
  const Env rekor2 = {{"QUILLET_TRUSTED_ROOT", vectors + "/bundles/rekor2-dsse-happy-path/trusted_root.json"}};
  const std::string warnings = "**Warning** Using a non-standard public key for Rekor: " + rekor +
                               "\n**Warning** Using a non-standard public key for verifying SCT: " + ct + "\n";
  const auto bundlePath = [&](const char* folder) { return vectors + "/bundles/" + folder + "/bundle.sigstore.json"; };
  // The custom root's bundle with the second generation's timestamp in place
  // of its own: a genuine token of another authority, whose certificate it
  // does not carry.
  auto swapped =
      nlohmann::json::parse(testing::readVector("bundles/intoto-with-custom-trust-root/bundle.sigstore.json"));
  swapped["verificationMaterial"]["timestampVerificationData"] =
      nlohmann::json::parse(testing::readVector("bundles/rekor2-dsse-happy-path/bundle.sigstore.json"))
          .at("verificationMaterial")
          .at("timestampVerificationData");
  const std::string swappedStamp = dir.write("swapped-timestamp.json", swapped.dump()).string();
  const struct {
    const char* name;
    std::string bundle;
    Env settings;
    std::string entry;     // the lines up to the identity block; "" when no entry passes
    std::string reason{};  // when no entry passes: the debug account's line, when given
  } cases[] = {
      {"happy-path-intoto-in-dsse-v3", bundlePath("happy-path-intoto-in-dsse-v3"), files,
       warnings + "Verified against tlog entry 155690850\n"},
      {"happy-path-intoto-in-dsse-v3", bundlePath("happy-path-intoto-in-dsse-v3"), production,
       "Verified against tlog entry 155690850\n"},
      {"intoto-with-custom-trust-root", bundlePath("intoto-with-custom-trust-root"), custom,
       "Verified against tlog entry 4288993\n"},
      {"intoto-with-custom-trust-root, another authority's timestamp", swappedStamp, custom, "",
       "**Debug** entry 4288993: timestamp does not verify: "},
      {"rekor2-dsse-happy-path", bundlePath("rekor2-dsse-happy-path"), rekor2, "Verified against tlog entry 4026478\n"},
      {"rekor2-dsse-happy-path", bundlePath("rekor2-dsse-happy-path"), files, "",
       "**Debug** entry 4026478: no trusted timestamp authority\n"},
      {"dsse-invalid-sig_fail", bundlePath("dsse-invalid-sig_fail"), files, ""},
      {"dsse-invalid-sig_fail", bundlePath("dsse-invalid-sig_fail"), production, ""},
      {"intoto-missing-inclusion-proof_fail", bundlePath("intoto-missing-inclusion-proof_fail"), custom, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with " + c.settings.front().first);
    testing::ChildSpec spec;
    spec.program = kBinary;
    spec.args = {"-artifact-path", artifact, "-provenance", c.bundle, "-source", "github.com/octo/app"};
    spec.ownNetwork = true;
    spec.env = {{"HOME", dir.path().string()}, {"TUF_ROOT", (dir.path() / "tuf").string()}};
    spec.env.insert(spec.env.end(), c.settings.begin(), c.settings.end());
    if (!c.reason.empty()) spec.env.emplace_back("QUILLET_DEBUG", "1");
    const Outcome r = testing::runChild(spec);
    if (r.status == kNoNamespace) GTEST_SKIP() << "no network namespace available";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    if (c.entry.empty()) {
      EXPECT_TRUE(r.err.ends_with("verification failed: could not find a matching valid signature entry\n")) << r.err;
      EXPECT_EQ(r.err.find("Verified against"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      continue;
    }
    // A CT key whose window has ended may add its notice before the entry's line.
    const std::string shown = c.entry + "verified signature on VESK provenance produced at \n {\n";
    const size_t at = r.err.find(shown);
    ASSERT_NE(at, std::string::npos) << r.err;
    if (c.settings == files) {
      EXPECT_EQ(at, 0u) << r.err;
    }
    const size_t blockEnd = r.err.find("\n}\n", at);
    ASSERT_NE(blockEnd, std::string::npos) << r.err;
    EXPECT_TRUE(r.err.substr(blockEnd + 3).starts_with("verification failed: ")) << r.err;
  }
}

TEST(QuilletCommand, RunningOutOfMemoryIsAVerificationFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers need a large address space";
#else
  // A provenance file larger than the whole address space allowed: reading
  // it cannot allocate its buffer.
  ScratchDir dir("quillet-cmd");
  const fs::path artifact = dir.write("artifact", "bytes");
  const fs::path provenance = dir.path() / "provenance.json";
  std::ofstream(provenance).close();
  fs::resize_file(provenance, 1ull << 30);
  const Outcome r =
      run({"-provenance", provenance.string(), "-artifact-path", artifact.string(), "-source", "github.com/o/r"},
          kBinary, /*isolated=*/true, /*addressSpace=*/512ull << 20);
  if (r.status == kNoNamespace) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "verification failed: out of memory\n");
#endif
}

// An offline bundle verification in the end-to-end world: the world's
// entry carried in a bundle, the trust material in its trusted-root
// document, no log. Gives the arguments and the settings of the run, which
// passes.
struct OfflineBundleRun {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

OfflineBundleRun offlineBundleRun(const fs::path& dir) {
  auto world = e2e::World::make(dir);
  const std::string artifact = "the artifact's bytes\n";
  world.writeFile("app", artifact);
  const auto leaf = world.ca().issue(world.leafSpec());
  e2e::EntrySpec entry;
  entry.envelope = e2e::World::signedEnvelope(
      e2e::statement(hex::encode(crypto::sha256(asBytes(artifact))), e2e::branchBuild("refs/heads/main")), leaf.key);
  entry.certPem = leaf.pem();
  const auto index = world.addEntry(entry);
  world.write();
  world.writeFile(
      "provenance.sigstore.json",
      testing::bundleJson(testing::kBundleV03, entry.envelope, {leaf.cert}, {world.bundleEntry(index)}).dump());
  return {{"-provenance", (dir / "provenance.sigstore.json").string(), "-artifact-path", (dir / "app").string(),
           "-source", "github.com/octo/app"},
          {{"QUILLET_TRUSTED_ROOT", (dir / "trusted_root.json").string()},
           {"HOME", (dir / "home").string()},
           {"TUF_ROOT", (dir / "tuf").string()}}};
}

// A run that makes no request maps neither libcurl nor the libraries only it
// needs, nor LevelDB or yaml-cpp: the dynamic loader's own account of what it
// initialises (LD_DEBUG=libs) names none of them. The bundle run is isolated
// from the network, so that a request it should not make cannot reach out.
TEST(QuilletCommand, RunsWithoutRequestsMapNoNetworkStack) {
  ScratchDir dir("quillet-cmd");
  const std::string provenance = dir.write("provenance.json", "{}").string();
  ScratchDir worldDir("quillet-cmd-world");
  const OfflineBundleRun bundle = offlineBundleRun(worldDir.path());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::pair<std::string, std::string>> env = {};
    bool isolated = false;
  } cases[] = {
      {"help", {"-h"}, 0},
      {"command-line error", {"-no-such-flag"}, 2},
      {"unreadable artifact", {"-provenance", provenance, "-artifact-path", "/nonexistent/a", "-source", "o/r"}, 1},
      {"offline bundle with a trusted root", bundle.args, 0, bundle.env, true},
  };
  for (const auto& c : cases) {
    testing::ChildSpec spec;
    spec.program = kBinary;
    spec.args = c.args;
    spec.env = c.env;
    spec.env.emplace_back("LD_DEBUG", "libs");
    spec.ownNetwork = c.isolated;
    const Outcome r = testing::runChild(spec);
    if (c.isolated && r.status == kNoNamespace) {
      std::printf("[  SKIPPED ] %s: no network namespace\n", c.name);
      continue;
    }
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    ASSERT_NE(r.err.find("calling init:"), std::string::npos) << c.name << ": no loader account in " << r.err;
    for (const char* library :
         {"libcurl", "libgnutls", "libkrb5", "libldap", "libssh2", "libnghttp2", "libleveldb", "libyaml-cpp"}) {
      EXPECT_EQ(r.err.find(library), std::string::npos) << c.name << " maps " << library;
    }
  }
}

// libcurl is loaded by the first request: one that cannot be loaded fails
// that request, and the verification says so in its own words.
TEST(QuilletCommand, AnUnusableHttpsClientFailsTheFirstRequest) {
  ScratchDir dir("quillet-cmd");
  dir.write("lib/libcurl.so.4", "not a shared library\n");
  testing::ChildSpec spec;
  spec.program = kBinary;
  spec.args = {"-provenance",    dir.write("provenance.json", "{}").string(),
               "-artifact-path", dir.write("artifact", "bytes").string(),
               "-source",        "github.com/o/r"};
  spec.ownNetwork = true;
  spec.env = {{"LD_LIBRARY_PATH", (dir.path() / "lib").string()},
              {"HOME", dir.path().string()},
              {"TUF_ROOT", (dir.path() / "tuf").string()}};
  const Outcome r = testing::runChild(spec);
  if (r.status == kNoNamespace) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string start = "verification failed: cannot load the HTTPS client: ";
  EXPECT_TRUE(r.err.starts_with(start) && r.err.ends_with("\n")) << r.err;
  EXPECT_NE(r.err.find("libcurl.so.4"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
}  // namespace quillet
