// Black-box tests of the sample programs: each is run as a child process in a
// scratch directory and judged by its output streams, exit status and files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using quillet::testing::lines;
using quillet::testing::readFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// QUILLET_BINARY_DIR must expand to a string literal, because it is joined to the path by literal
// concatenation.
const std::string kStampshow = QUILLET_BINARY_DIR "/samples/stampshow/stampshow";
const std::string kStampshowMain = QUILLET_BINARY_DIR "/samples/stampshow/stampshow-main";
const std::string kPallister = QUILLET_BINARY_DIR "/samples/pallister/pallister";

using Stdout = quillet::testing::ChildStdout;
using Outcome = quillet::testing::ChildOutcome;

// Runs children in work_, a subdirectory of the scratch directory, so that workFiles() lists what
// a program left behind. The fixture is rebuilt for each test but not for each case in a table, so
// tests that write files in a loop clear them themselves.
class Programs : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(work_); }

  // Runs `program` with `args` in the work directory, under `mask`.
  Outcome run(const std::string& program, const std::vector<std::string>& args, Stdout stdoutMode = Stdout::kCaptured,
              mode_t mask = 022) {
    quillet::testing::ChildSpec spec;
    spec.program = program;
    spec.args = args;
    spec.stdoutMode = stdoutMode;
    spec.umask = mask;
    spec.workDir = work_;
    return quillet::testing::runChild(spec);
  }

  std::vector<std::string> workFiles() const {
    std::vector<std::string> out;
    // The iteration order is unspecified, so a caller that compares names has to sort them first.
    for (const auto& e : fs::directory_iterator(work_)) out.push_back(e.path().filename().string());
    return out;
  }

  quillet::testing::ScratchDir scratch_{"quillet-samples"};
  // Members are initialised in declaration order: scratch_ has to come before dir_, and dir_
  // before work_.
  fs::path dir_ = scratch_.path(), work_ = dir_ / "work";
};

// Checks the "Hello world: ID" line and returns the identifier.
std::string identifierOf(const std::string& line) {
  const std::string prefix = "Hello world: ";
  EXPECT_THAT(line, StartsWith(prefix));
  // Clamping the offset keeps substr from throwing on a line shorter than the prefix. The
  // identifier is then empty and the size check reports it.
  const std::string id = line.substr(std::min(prefix.size(), line.size()));
  EXPECT_EQ(id.size(), 32u) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  // The size check above does not stop the function, so this guard keeps the indexing at 12 and 16
  // in range.
  if (id.size() == 32) {
    EXPECT_EQ(id[12], '4') << id;
    EXPECT_THAT("89ab", HasSubstr(std::string(1, id[16]))) << id;
  }
  return id;
}

// An unset stamp still prints its label and the trailing space. These four lines come first in the
// output, which puts the identifier at index 4.
const std::vector<std::string> kEmptyStamps = {"GitBranch: ", "GitTag: ", "GitVersion: ", "GitCommit: "};

TEST_F(Programs, StampLinesAndIdentifier) {
  const std::vector<std::string> mainStamps = {"GitBranch: main", "GitTag: ", "GitVersion: v1.2.3", "GitCommit: abcdef",
                                               "GitMain: samples/stampshow/main.cpp"};
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> stamps;
  } cases[] = {
      {kStampshow, {}, kEmptyStamps},
      // stampshow defines no flags: arguments change nothing.
      {kStampshow, {"-h", "--undefined", "word"}, kEmptyStamps},
      {kStampshowMain, {}, mainStamps},
      {kStampshowMain, {"-help"}, mainStamps},
      {kPallister, {}, kEmptyStamps},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " with " + std::to_string(c.args.size()) + " argument(s)");
    const Outcome r = run(c.program, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.out.ends_with('\n')) << r.out;
    auto got = lines(r.out);
    // Has to be an ASSERT: a matching count means at least five lines, so end() - 1 and back()
    // below are valid.
    ASSERT_EQ(got.size(), c.stamps.size() + 1) << r.out;
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end() - 1), c.stamps);
    identifierOf(got.back());
    // Holds for pallister too, as it writes nothing when no -filename is given.
    EXPECT_TRUE(workFiles().empty());
  }
}

TEST_F(Programs, EveryRunDrawsAFreshIdentifier) {
  for (const auto& program : {kStampshow, kStampshowMain, kPallister}) {
    const auto a = lines(run(program, {}).out);
    const auto b = lines(run(program, {}).out);
    // Stops before back() is called on an empty vector when a run printed nothing.
    ASSERT_FALSE(a.empty() || b.empty()) << program;
    EXPECT_NE(identifierOf(a.back()), identifierOf(b.back())) << program;
  }
}

// A closed or broken standard output loses the lines but nothing else: no
// signal, status 0, the files still written.
TEST_F(Programs, UnwritableStdoutIsIgnored) {
  for (Stdout mode : {Stdout::kClosed, Stdout::kBrokenPipe}) {
    for (const auto& program : {kStampshow, kStampshowMain}) {
      const Outcome r = run(program, {}, mode);
      EXPECT_EQ(r.signal, 0) << program;
      EXPECT_EQ(r.status, 0) << program;
      EXPECT_EQ(r.err, "") << program;
    }
    // With two names, the second file shows that a lost progress line does not end the loop over
    // the files.
    const Outcome r = run(kPallister, {"-filename", "a", "-filename", "b", "-content", "text"}, mode);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(work_ / "a"), "text");
    EXPECT_EQ(readFile(work_ / "b"), "text");
  }
}

// The usage text names the program by the full path it was started with, hence kPallister and not
// a bare name.
std::string pallisterUsage() {
  return "Usage of " + kPallister +
         ":\n"
         "  -content string\n"
         "    \tcontent to write to the file (default \"default\")\n"
         "  -filename value\n"
         "    \ta filename to write out\n";
}

TEST_F(Programs, PallisterWritesFilesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> written;                        // "Writing to filename:" names, in order
    std::vector<std::pair<std::string, std::string>> files;  // the work directory afterwards
    bool existing = false;                                   // "a" exists beforehand with a longer content
  } cases[] = {
      {"two files", {"-filename", "a", "--filename=b", "-content", "hi\n"}, {"a", "b"}, {{"a", "hi\n"}, {"b", "hi\n"}}},
      {"default content has no newline", {"-filename", "a"}, {"a"}, {{"a", "default"}}},
      {"same name twice", {"-filename=a", "-content=x", "-filename=a"}, {"a", "a"}, {{"a", "x"}}},
      {"empty content", {"-content=", "-filename", "a"}, {"a"}, {{"a", ""}}},
      {"longer file truncated", {"-filename", "a", "-content", "new"}, {"a"}, {{"a", "new"}}, true},
      {"name that looks like a flag", {"-filename", "-content", "-content", "c"}, {"-content"}, {{"-content", "c"}}},
      {"flags end at a word", {"-filename", "a", "word", "-filename", "b"}, {"a"}, {{"a", "default"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty directory, since files left by the previous case would show
    // up in the comparison below.
    fs::remove_all(work_);
    fs::create_directory(work_);
    // The temporary stream is closed at the end of this statement, so the old content is on disk
    // before the child starts.
    if (c.existing) std::ofstream(work_ / "a") << "an old and longer content";
    const Outcome r = run(kPallister, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto want = kEmptyStamps;
    want.push_back("");  // the identifier line, checked below
    for (const auto& n : c.written) want.push_back("Writing to filename:  " + n);
    auto got = lines(r.out);
    ASSERT_EQ(got.size(), want.size()) << r.out;
    // The identifier differs on each run, so it is checked by itself and then blanked to match the
    // empty placeholder in want. The remaining lines can then be compared exactly.
    identifierOf(got[4]);
    got[4] = "";
    EXPECT_EQ(got, want);
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& name : workFiles()) files.emplace_back(name, readFile(work_ / name));
    // Sorting makes the listing comparable, so the files of a case must be given in name order. A
    // name passed twice gives two progress lines but one entry here.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files);
  }
}

TEST_F(Programs, PallisterCreatesFilesWithMode0644BeforeUmask) {
  // The umask clears bits from 0644: with 027 the group loses write, which it did not have, and
  // others lose read, leaving 0640. A zero mask shows the requested mode unchanged.
  for (auto [mask, want] : {std::pair{mode_t{0}, 0644}, std::pair{mode_t{027}, 0640}}) {
    // The mode takes effect only when a file is created. Without the removal, the second run would
    // reuse the first file and still see 0644.
    fs::remove_all(work_ / "f");
    ASSERT_EQ(run(kPallister, {"-filename", "f"}, Stdout::kCaptured, mask).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((work_ / "f").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(want)) << std::oct << mask;
  }
}

// Parsing happens after the stamp lines are printed and before any file is written, so even
// "-filename a -nope" leaves no file. Asking for help ends with status 0 and a bad flag with 2,
// both with the usage on stderr.
TEST_F(Programs, PallisterCommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  } cases[] = {
      {{"-h"}, pallisterUsage(), 0},
      {{"--help", "-filename", "a"}, pallisterUsage(), 0},
      {{"-filename", "a", "-nope"}, "flag provided but not defined: -nope\n" + pallisterUsage(), 2},
      {{"-content"}, "flag needs an argument: -content\n" + pallisterUsage(), 2},
      {{"---filename=a"}, "bad flag syntax: ---filename=a\n" + pallisterUsage(), 2},
  };
  for (const auto& c : cases) {
    // Labels the case by its first argument, so args must not be empty.
    SCOPED_TRACE(c.args.front());
    const Outcome r = run(kPallister, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    auto got = lines(r.out);
    ASSERT_EQ(got.size(), 5u) << r.out;  // the stamp lines only
    identifierOf(got[4]);
    EXPECT_TRUE(workFiles().empty());
  }
}

// A failing file stops the program: the error on stdout, a panic with a call
// stack on stderr, status 2, and no later name tried.
TEST_F(Programs, PallisterStopsAtTheFirstFileError) {
  // The first two names fail on opening, one for its absent directory and one for being empty.
  // /dev/full opens normally and fails on the write, which covers the other error path.
  struct Case {
    std::string bad;
    std::string error;
  } cases[] = {
      {"missing/x", "open missing/x: no such file or directory"},
      {"", "open : no such file or directory"},
      {"/dev/full", "write /dev/full: no space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad);
    fs::remove_all(work_);
    fs::create_directory(work_);
    const Outcome r = run(kPallister, {"-filename", "first", "-filename", c.bad, "-filename", "later"});
    EXPECT_EQ(r.status, 2);
    auto got = lines(r.out);
    // Eight lines are four stamps, the identifier, two progress lines and the error. The progress
    // line is printed before the file is opened, so the failing name appears as well.
    ASSERT_EQ(got.size(), 8u) << r.out;
    EXPECT_EQ(got[5], "Writing to filename:  first");
    EXPECT_EQ(got[6], "Writing to filename:  " + c.bad);
    EXPECT_EQ(got[7], "error writing to file: " + c.error);
    // The header is "panic: " with 7 characters, the error and 2 newlines. That sum is the error
    // size plus 9 skipped below, clamped so that a short stderr gives an empty string instead of
    // an exception.
    EXPECT_THAT(r.err, StartsWith("panic: " + c.error + "\n\n"));
    // The trace names frames of the program itself.
    EXPECT_THAT(r.err.substr(std::min(r.err.size(), c.error.size() + 9)), HasSubstr("pallister("));
    // The file written before the failure stays in place with the default content, as no -content
    // was passed.
    EXPECT_EQ(readFile(work_ / "first"), "default");
    EXPECT_FALSE(fs::exists(work_ / "later"));
  }
}

}  // namespace
