// The command's outcomes observed in the process: what would be written to
// standard error and the exit status, for the command line and for the
// files. quillet_binary_test runs the built program for the same texts.
#include "cmd/quillet/command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "tests/cmd/usage_text.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// The usage text names the program as invoked, so this must match the name commandLine() puts
// first.
const std::string kUsage = testing::quilletUsage("prog");
// Unlike the other command-line errors, this one is not followed by the usage text.
const std::string kExclusive = "'version' and 'tag' options cannot be used together\n";

// The parser expects the program's name as the first element, as in argv.
std::vector<std::string> commandLine(std::vector<std::string> args) {
  args.insert(args.begin(), "prog");
  return args;
}

// Status 0 is for help, 2 for arguments that cannot be accepted as written, and 1 for a missing
// required flag or the tag exclusion. The order is bad flags, then missing required flags, then
// left-over arguments, then the exclusion. Parsing stops at the first plain word, so a leading
// "word" hides the flags behind it and the result is a missing flag, not an unexpected argument. A
// required flag given empty, as in "-source=", counts as missing.
TEST(CommandLine, EndsEarlyWithItsTextAndStatus) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string text;
  } cases[] = {
      {{"-source", "x", "--help", "-provenance", "p"}, 0, kUsage},
      {{"-h"}, 0, kUsage},
      {{"---source", "x"}, 2, "bad flag syntax: ---source\n" + kUsage},
      {{"--nope=1"}, 2, "flag provided but not defined: -nope\n" + kUsage},
      {{"-provenance", "p", "-tag"}, 2, "flag needs an argument: -tag\n" + kUsage},
      {{}, 1, kUsage},
      {{"-provenance", "p", "-artifact-path", "a", "-source="}, 1, kUsage},
      {{"word", "-provenance", "p", "-artifact-path", "a", "-source", "s"}, 1, kUsage},
      // A missing required flag wins over the exclusion.
      {{"-provenance", "p", "-tag", "t", "-versioned-tag", "v1"}, 1, kUsage},
      {{"-provenance", "p", "-artifact-path", "a", "-source", "s", "-tag=", "-versioned-tag", "v1"}, 1, kExclusive},
      // A left-over argument fails once the required flags are there, before
      // the exclusion: the flags after it would otherwise go unchecked.
      {{"-provenance", "p", "-artifact-path", "a", "-source", "s", "v1.4.2", "-tag", "v1.4.2"},
       2,
       "unexpected argument: v1.4.2\n" + kUsage},
      {{"-provenance", "p", "-artifact-path", "a", "-source", "s", "--", "-tag", "v1"},
       2,
       "unexpected argument: -tag\n" + kUsage},
      {{"-provenance", "p", "-artifact-path", "a", "-source", "s", "-"}, 2, "unexpected argument: -\n" + kUsage},
      {{"-provenance", "p", "-artifact-path", "a", "-source", "s", "--", ""}, 2, "unexpected argument: \n" + kUsage},
      {{"-provenance", "p", "-artifact-path", "a", "-source", "s", "-tag", "t", "-versioned-tag", "v1", "x"},
       2,
       "unexpected argument: x\n" + kUsage},
  };
  for (const auto& c : cases) {
    const auto got = parseCommandLine(commandLine(c.args));
    // Help comes back as an error too, with status 0: there are no options to run with.
    ASSERT_FALSE(got.has_value()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got.error().status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got.error().text, c.text) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLine, FillsTheOptions) {
  const std::vector<std::string> required = {"-provenance", "p.json", "-artifact-path", "a.bin", "-source", "o/r"};
  // Puts the required flags first, so the extra ones are parsed after them and nothing can fail
  // for want of a required flag.
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), required.begin(), required.end());
    return commandLine(extra);
  };
  auto plain = parseCommandLine(with({}));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->provenancePath, "p.json");
  EXPECT_EQ(plain->artifactPath, "a.bin");
  EXPECT_EQ(plain->source, "o/r");
  // The branch has a default, so it is checked even when the user names none; the tag and version
  // stay unset and unchecked.
  EXPECT_EQ(plain->branch, "main");
  EXPECT_EQ(plain->tag, std::nullopt);
  EXPECT_EQ(plain->versiontag, std::nullopt);

  // A tag given empty is still given.
  auto tagged = parseCommandLine(with({"-branch", "dev", "-tag="}));
  ASSERT_TRUE(tagged.has_value());
  EXPECT_EQ(tagged->branch, "dev");
  EXPECT_EQ(tagged->tag, std::optional<std::string>(""));
  EXPECT_EQ(tagged->versiontag, std::nullopt);

  // "--" with nothing after it leaves nothing over.
  auto ended = parseCommandLine(with({"-branch=dev", "--"}));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->branch, "dev");

  auto versioned = parseCommandLine(with({"--versioned-tag", "v1.2"}));
  ASSERT_TRUE(versioned.has_value());
  EXPECT_EQ(versioned->tag, std::nullopt);
  EXPECT_EQ(versioned->versiontag, std::optional<std::string>("v1.2"));
}

// Gives each test its own directory with one readable file, "present", so that missing names are
// certain to be missing.
class RunVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quillet-command-XXXXXX").string();
    // mkdtemp writes the final name over the X's in tmpl, which is why dir_ is set only
    // afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the test reads it.
    std::ofstream(dir_ / "present", std::ios::binary) << "{}";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The artifact is opened first and read after the provenance: which error
// wins, and the status it carries, follow that order.
TEST_F(RunVerify, FileErrorsCarryTheirStatus) {
  const std::string missing = (dir_ / "missing").string();
  const std::string present = (dir_ / "present").string();
  // A directory opens without error and fails when read, which separates the opening of the
  // artifact from its reading. With a missing provenance beside it, the provenance error wins
  // because the artifact has not been read yet.
  const std::string directory = dir_.string();
  const struct {
    std::string artifact, provenance;
    int status;
    std::string message;
  } cases[] = {
      {missing, missing + "2", kStatusUnreadableArtifact, "open " + missing + ": no such file or directory"},
      {directory, present, kStatusUnreadableArtifact, "read " + directory + ": is a directory"},
      {directory, missing, kStatusVerificationFailed, "open " + missing + ": no such file or directory"},
      {present, missing, kStatusVerificationFailed, "open " + missing + ": no such file or directory"},
      {present, directory, kStatusVerificationFailed, "read " + directory + ": is a directory"},
  };
  for (const auto& c : cases) {
    // The options are filled in directly, so the command-line checks play no part here.
    Options options;
    options.artifactPath = c.artifact;
    options.provenancePath = c.provenance;
    options.source = "o/r";
    const auto got = runVerify(options);
    ASSERT_FALSE(got.has_value()) << c.artifact << " " << c.provenance;
    EXPECT_EQ(got.error().status, c.status) << c.artifact << " " << c.provenance;
    // This is the bare message; the prefix or time in front of it is added by failureLine.
    EXPECT_EQ(got.error().error.message(), c.message);
  }
}

// The status alone selects the form of the line: a local time for an unreadable artifact,
// "verification failed: " for a failed verification.
TEST(FailureLine, TimestampedForAnUnreadableArtifactOnly) {
  // A fixed time is passed in, so the result does not depend on the clock. The expected stamp is
  // computed in local time as well, so the test holds in any time zone.
  const std::time_t when = 1'700'000'000;
  std::tm local{};
  ::localtime_r(&when, &local);
  // The format gives 20 characters for a four-digit year, plus the terminator, which fits in 32.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  EXPECT_EQ(failureLine(RunError{Error("open a: no such file or directory"), kStatusUnreadableArtifact}, when),
            std::string(stamp) + "open a: no such file or directory\n");
  EXPECT_EQ(failureLine(RunError{Error("open p: no such file or directory"), kStatusVerificationFailed}, when),
            "verification failed: open p: no such file or directory\n");
}

}  // namespace
}  // namespace quillet
