// The loaders reading targets by usage from a repository served on loopback,
// through the local copy that TUF_ROOT names.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/trust/loaders.h"
#include "pkg/provenance/trust/trusted_root.h"
#include "tests/support/test_pki.h"
#include "tests/trust/mirror_world.h"

namespace quillet::trust {
namespace {

using ::testing::HasSubstr;
using testing::MirrorWorld;
using testing::readVector;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::TufRepo;

// The map key for trust/rekor.pub, and also the argument that the child program looks up. The two
// CT IDs below are compared with raw IDs turned into hex.
constexpr const char* kRekorLogId = "c0d23d6ad406973f9559f3ba2d1ca01f84147d8ffc5b8445c224f98b9591801d";
constexpr const char* kCtfeLogId = "086092f02852ff6845d1d16b27849c456718ac163dc338d26de6bc2206366f72";
constexpr const char* kCtfe2022LogId = "dd3d306ac6c7113263191e1c99673702a24a5eb8de3cadff878a72802f29ee8e";

// Builds the custom metadata of a target. nlohmann::json turns a brace list of pairs that each
// start with a string into an object, so this gives an object under "sigstore" that holds usage,
// status and uri.
nlohmann::json custom(const char* usage, const char* status) {
  return {{"sigstore", {{"usage", usage}, {"status", status}, {"uri", "https://service.example"}}}};
}

// The lines of `text`, sorted.
std::vector<std::string> sortedLines(const std::string& text) {
  // Sorting lets a test compare warnings without resting on the order in which the loader visits
  // the targets.
  auto out = quillet::testing::lines(text);
  std::sort(out.begin(), out.end());
  return out;
}

class LoadersFromRepository : public ::testing::Test {
 protected:
  // Seeding happens before a test publishes its targets, so the local copy starts without them and
  // the first run has to fetch them.
  void SetUp() override { world.seed(local); }

  // The trust material of one run, every kind from the local copy `local`.
  TrustSources run() const {
    // No key file, root file or trusted-root document is named, which leaves the repository as the
    // source for every kind. Each call starts a new run, so nothing is carried over in memory from
    // an earlier one.
    TrustSettings settings;
    settings.repository.localDir = local;
    return TrustSources::fromSettings(net::Context::background(), std::move(settings));
  }

  ScratchDir dir;
  // Built from dir, so it has to stay declared after it: members are initialised in the order of
  // their declaration.
  std::filesystem::path local = dir.path() / "root";
  MirrorWorld world;
};

TEST_F(LoadersFromRepository, EachLoaderTakesTheTargetsOfItsUsage) {
  auto otherRekor = testpki::makeEcKey();
  auto& repo = world.repo;
  repo.addTarget("rekor.pub", readVector("trust/rekor.pub"), custom("Rekor", "Active"));
  // Usage and status ignore letter case; the status is carried to the key.
  repo.addTarget("rekor_old.pub", testpki::encodePublicKey(otherRekor, "PEM", "SubjectPublicKeyInfo"),
                 custom("REKOR", "EXPIRED"));
  repo.addTarget("ctfe.pub", readVector("trust/ctfe.pub"), custom("CTFE", "Expired"));
  repo.addTarget("ctfe_2022.pub", readVector("trust/ctfe_2022.pub"), custom("ctfe", "active"));
  repo.addTarget("fulcio.crt.pem", readVector("trust/fulcio.crt.pem"), custom("Fulcio", "Expired"));
  repo.addTarget("fulcio_v1.crt.pem", readVector("trust/fulcio_v1.crt.pem"), custom("Fulcio", "Active"));
  repo.addTarget("fulcio_intermediate_v1.crt.pem", readVector("trust/fulcio_intermediate_v1.crt.pem"),
                 custom("Fulcio", "Active"));
  // Unknown is a usage that the loaders accept and pass over without a warning. A usage they do
  // not recognise, such as Timestamp in the test of bad metadata, does bring one.
  repo.addTarget("artifact.pub", readVector("trust/rekor.pub"), custom("Unknown", "Active"));
  // No custom metadata: not trust material, and no warning either.
  repo.addTarget("trusted_root.json", readVector("trust/trusted_root.json"));
  world.publish();

  // The second pass makes a new TrustSources over the same local copy, so what it finds without a
  // request must have been kept on disk by the first.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first run" : "second run");
    // Cleared in each pass so that the check on requests at the end sees this pass alone.
    world.server.clearLog();
    ::testing::internal::CaptureStderr();
    TrustSources trust = run();
    auto logKeys = trust.logKeys();
    auto roots = trust.certificateRoots();
    auto ctKeys = trust.ctLogKeys();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ASSERT_TRUE(logKeys) << logKeys.error().message();
    // An expired key is kept and marked, not dropped, so both targets with the Rekor usage count.
    ASSERT_EQ((*logKeys)->size(), 2u);
    ASSERT_TRUE((*logKeys)->contains(kRekorLogId));
    EXPECT_EQ((*logKeys)->at(kRekorLogId).status, KeyStatus::kActive);
    // The other key is generated by this test and its ID is not known beforehand, so it is found
    // as the entry that is not the real log's.
    for (const auto& [id, key] : **logKeys) {
      if (id != kRekorLogId) {
        EXPECT_EQ(key.status, KeyStatus::kExpired);
      }
    }

    ASSERT_TRUE(roots) << roots.error().message();
    // fulcio.crt.pem counts as a root although its status is Expired. All three targets share one
    // usage, so it is not the metadata that tells the intermediate from the roots.
    EXPECT_EQ((*roots)->roots.size(), 2u);
    EXPECT_EQ((*roots)->intermediates.size(), 1u);

    ASSERT_TRUE(ctKeys) << ctKeys.error().message();
    std::map<std::string, KeyStatus> ct;
    for (const auto& [id, key] : **ctKeys) ct.emplace(hex::encode(id), key.status);
    EXPECT_EQ(ct, (std::map<std::string, KeyStatus>{{kCtfeLogId, KeyStatus::kExpired},
                                                    {kCtfe2022LogId, KeyStatus::kActive}}));
    if (pass == 0) {
      EXPECT_FALSE(world.server.requests().empty());
    } else {
      EXPECT_TRUE(world.server.requests().empty());  // the local copy answers everything
    }
  }
}

// The whole trust root as one target, read like every other target.
TEST_F(LoadersFromRepository, TheTrustedRootTarget) {
  auto open = [&](const std::filesystem::path& copy) {
    TrustRootOptions options;
    options.localDir = copy;
    return TrustRootClient::open(net::Context::background(), options);
  };
  {
    auto client = open(local);
    ASSERT_TRUE(client) << client.error().message();
    auto none = TrustedRoot::fromRepository(*client);  // not published yet
    ASSERT_FALSE(none);
    EXPECT_THAT(none.error().message(), HasSubstr("trusted_root.json"));
  }
  world.repo.addTarget("trusted_root.json", readVector("trust/trusted_root.json"));
  world.publish();
  // The copy in local was opened before the target was published. A copy seeded anew starts the
  // client from the first root again, so that it sees the new version.
  const auto fresh = dir.path() / "fresh";
  world.seed(fresh);
  auto client = open(fresh);
  ASSERT_TRUE(client) << client.error().message();
  auto root = TrustedRoot::fromRepository(*client);
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_TRUE(root->logKeys().contains(kRekorLogId));
  EXPECT_EQ(root->tlogs.size(), 2u);
}

// A target with unusable custom metadata costs a warning and is skipped; it does not fail the
// load. One good target beside seven bad ones is enough.
TEST_F(LoadersFromRepository, BadCustomMetadataIsSkippedWithAWarning) {
  auto& repo = world.repo;
  const std::string key = readVector("trust/rekor.pub");
  repo.addTarget("rekor.pub", key, custom("Rekor", "Active"));
  // The bad shapes in turn: a status left out, a string where an object belongs, the entry of
  // another tool, a usage and a status with unknown values, a number as the usage, and metadata
  // that is an array as a whole.
  repo.addTarget("no-status.pub", key, {{"sigstore", {{"usage", "Rekor"}}}});
  repo.addTarget("flat.pub", key, {{"sigstore", "Rekor"}});
  repo.addTarget("other-tool.pub", key, {{"other", {{"usage", "Rekor"}, {"status", "Active"}}}});
  repo.addTarget("odd-usage.pub", key, custom("Timestamp", "Active"));
  repo.addTarget("odd-status.pub", key, custom("Rekor", "Revoked"));
  repo.addTarget("number-usage.pub", key, {{"sigstore", {{"usage", 1}, {"status", "Active"}}}});
  repo.addTarget("array.pub", key, nlohmann::json::array({"Rekor"}));
  world.publish();

  TrustSources trust = run();
  ::testing::internal::CaptureStderr();
  auto keys = trust.logKeys();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ((*keys)->size(), 1u);
  std::vector<std::string> want;
  for (const char* name : {"array.pub", "flat.pub", "no-status.pub", "number-usage.pub", "odd-status.pub",
                           "odd-usage.pub", "other-tool.pub"}) {
    want.push_back(std::string("**Warning** Custom metadata not configured properly for target ") + name +
                   ", skipping target");
  }
  std::sort(want.begin(), want.end());
  // An exact match, so each bad target has one line and rekor.pub, whose metadata is good, has
  // none.
  EXPECT_EQ(sortedLines(err), want);
  // The last warning must end its line as well, which a comparison line by line need not show.
  EXPECT_EQ(err.back(), '\n');
}

// When no target has the wanted usage, each kind falls back on fixed target names: rekor.pub for
// the log's keys, ctfe.pub for the CT logs, fulcio.crt.pem and fulcio_v1.crt.pem for the roots. A
// missing name costs a warning, and the load fails when none of the kind's names is found.
TEST_F(LoadersFromRepository, FallbackNamesWhenNoTargetHasTheUsage) {
  auto& repo = world.repo;
  repo.addTarget("rekor.pub", readVector("trust/rekor.pub"));
  repo.addTarget("fulcio_v1.crt.pem", readVector("trust/fulcio_v1.crt.pem"));
  // Not a fallback name: left alone.
  repo.addTarget("fulcio_intermediate_v1.crt.pem", readVector("trust/fulcio_intermediate_v1.crt.pem"));
  // Custom metadata of another usage does not stop the fallbacks.
  repo.addTarget("artifact.pub", readVector("trust/ctfe.pub"), custom("Unknown", "Active"));
  world.publish();

  TrustSources trust = run();
  ::testing::internal::CaptureStderr();
  auto logKeys = trust.logKeys();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(logKeys) << logKeys.error().message();
  ASSERT_TRUE((*logKeys)->contains(kRekorLogId));
  // A target without custom metadata states no status, and a key found by its fallback name counts
  // as active.
  EXPECT_EQ((*logKeys)->at(kRekorLogId).status, KeyStatus::kActive);

  ::testing::internal::CaptureStderr();
  auto roots = trust.certificateRoots();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "**Warning** Missing fallback target fulcio.crt.pem, skipping\n");
  ASSERT_TRUE(roots) << roots.error().message();
  EXPECT_EQ((*roots)->roots.size(), 1u);
  EXPECT_EQ((*roots)->intermediates.size(), 0u);

  ::testing::internal::CaptureStderr();
  auto ctKeys = trust.ctLogKeys();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "**Warning** Missing fallback target ctfe.pub, skipping\n");
  // artifact.pub holds a real CT log key, but neither its usage nor its name is one that this
  // loader looks for, so the load fails instead of picking it up.
  ASSERT_FALSE(ctKeys);
  EXPECT_EQ(ctKeys.error().message(), "no matching targets by custom metadata, fallbacks not found: ctfe.pub");

  // Within the run, the log keys' and CT keys' lines come again with each
  // use, the roots' only with their load; nothing is read again.
  world.server.clearLog();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(trust.logKeys());
  EXPECT_TRUE(trust.certificateRoots());
  EXPECT_FALSE(trust.ctLogKeys());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "**Warning** Missing fallback target ctfe.pub, skipping\n");
  EXPECT_TRUE(world.server.requests().empty());

  // With fulcio_v1.crt.pem gone, neither name for the roots is left. The next load of them must
  // fail, with a warning for each name and an error that lists both in the same order.
  repo.removeTarget("rekor.pub");
  repo.removeTarget("fulcio_v1.crt.pem");
  world.publish();
  // Start again from the first root so that the client sees the new version.
  std::filesystem::remove_all(local);
  world.seed(local);
  TrustSources next = run();
  ::testing::internal::CaptureStderr();
  auto none = next.certificateRoots();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "**Warning** Missing fallback target fulcio.crt.pem, skipping\n"
            "**Warning** Missing fallback target fulcio_v1.crt.pem, skipping\n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "no matching targets by custom metadata, fallbacks not found: fulcio.crt.pem, "
            "fulcio_v1.crt.pem");
}

// The key and its metadata are good here, which leaves the target's name as the reason to fail. A
// name that climbs out with ".." must end in an error and leave no file behind.
TEST_F(LoadersFromRepository, ATargetNameThatEscapesIsRejected) {
  world.repo.addTarget("../escaped.pub", readVector("trust/rekor.pub"), custom("Rekor", "Active"));
  world.publish();
  auto keys = run().logKeys();
  ASSERT_FALSE(keys);
  EXPECT_THAT(keys.error().message(), HasSubstr("target name"));
  // Where "../escaped.pub" would land depends on where the targets are kept: from a directory
  // inside local it leads to local, and from local itself to dir. Both places must stay empty.
  EXPECT_FALSE(std::filesystem::exists(local / "escaped.pub"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "escaped.pub"));
}

// Two processes started together against one local copy both succeed. Each
// is a fresh program (LevelDB's background thread does not survive a plain
// fork): tests/trust/child/load_shared_copy.cpp.
TEST_F(LoadersFromRepository, TwoProcessesAtOnce) {
  // One target for each kind, since the child loads all three and exits 1 when one of them fails.
  world.repo.addTarget("rekor.pub", readVector("trust/rekor.pub"), custom("Rekor", "Active"));
  world.repo.addTarget("fulcio_v1.crt.pem", readVector("trust/fulcio_v1.crt.pem"), custom("Fulcio", "Active"));
  world.repo.addTarget("ctfe.pub", readVector("trust/ctfe.pub"), custom("CTFE", "Active"));
  world.publish();

  // The children are runs of their own, configured as quillet is.
  ScopedEnv env{{"TUF_ROOT", local.string()},
                {"SIGSTORE_NO_CACHE", std::nullopt},
                {"SIGSTORE_REKOR_PUBLIC_KEY", std::nullopt},
                {"SIGSTORE_ROOT_FILE", std::nullopt},
                {"SIGSTORE_CT_LOG_PUBLIC_KEY_FILE", std::nullopt}};
  // The pipe is a starting gate: both children wait in read until the parent closes its write end,
  // so the first does not run ahead while the second is still being forked. The environment is set
  // before the forks because execl hands the child's copy of it to the new program.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  pid_t children[2];
  for (pid_t& child : children) {
    child = ::fork();
    ASSERT_GE(child, 0);
    // The child first closes its own copy of the write end. While any copy stays open, read sees
    // no end of file and would go on waiting after the parent has closed the gate.
    if (child == 0) {
      ::close(gate[1]);
      char c;
      // Nothing is written to the pipe, so at the release read returns 0 and the loop ends. A
      // negative result, such as from an interrupting signal, makes it wait again.
      while (::read(gate[0], &c, 1) < 0) {
      }  // released when the parent closes the pipe
      // Standard output is discarded, while standard error is kept so that the child can name what
      // failed. If execl fails, _exit leaves with 127 without running the exit handlers and
      // destructors that the child has inherited from the test process.
      const int devNull = ::open("/dev/null", O_WRONLY);
      ::dup2(devNull, 1);
      ::execl(QUILLET_TRUST_CHILD, QUILLET_TRUST_CHILD, kRekorLogId, nullptr);
      ::_exit(127);
    }
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The number printed is the raw wait status, not the exit code. On Linux a failed load, exit
    // code 1, shows as 256, and a program that could not be started, 127, as 32512.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  // What they left behind serves the next run without the mirror.
  world.server.clearLog();
  // A run in this process over the copy that both children have used: had they left it incomplete,
  // the load would fail here or send requests to the mirror.
  TrustSources trust = run();
  auto keys = trust.logKeys();
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_TRUE(world.server.requests().empty());
}

}  // namespace
}  // namespace quillet::trust
