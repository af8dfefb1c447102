/*
 * Checks branch, tag and versioned tag matching, and the helpers that cut a version into fields,
 * on statements built in memory. Table rows give an environment or a recorded ref, which is put
 * into a statement and wrapped in an envelope; the verifier reads the ref back out and compares it
 * with the expected value. Messages are compared whole and error kinds are tested beside them,
 * because a mismatch, a malformed version and an unreadable statement must stay distinguishable
 * for callers.
 */
#include "pkg/provenance/refs.h"

#include <gtest/gtest.h>

#include "pkg/provenance/errors/sentinels.h"
#include "tests/support/statement_fixture.h"

namespace quillet {
namespace {

using testing::branchBuild;
using testing::envelopeOf;
using testing::statementWith;
using testing::tagBuild;

// A tag build whose statement records no branch.
const std::string kTagWithoutBranch =
    R"({"github_ref_type":"tag","github_ref":"refs/tags/v1.0.0","github_base_ref":"","github_event_name":"release"})";

TEST(VerifyBranchAndTag, Table) {
  enum Check { kBranch, kTag };
  struct Case {
    Check check;
    std::string environment;
    std::string expected;
    std::string error;  // empty: passes
  };
  const std::string branchMismatch = "branch used to generate the binary does not match provenance";
  const std::string tagMismatch = "tag used to generate the binary does not match provenance";
  // The verifier puts the prefix before the expected name unconditionally and compares ignoring
  // case. So "Main" matches refs/heads/main, while "refs/heads/main" becomes
  // refs/heads/refs/heads/main and fails. An empty expected name is no wildcard: it turns into
  // "refs/heads/", which differs even from a statement that records no branch. A branch build
  // reads as an empty tag, not as an error.
  const Case cases[] = {
      {kBranch, branchBuild("refs/heads/main"), "main", ""},
      {kBranch, branchBuild("refs/heads/main"), "Main", ""},
      {kBranch, branchBuild("refs/heads/MAIN"), "main", ""},
      {kBranch, branchBuild("refs/heads/main"), "dev",
       "expected branch 'refs/heads/dev', got 'refs/heads/main': " + branchMismatch},
      {kBranch, branchBuild("refs/heads/main"), "refs/heads/main",
       "expected branch 'refs/heads/refs/heads/main', got 'refs/heads/main': " + branchMismatch},
      {kBranch, branchBuild("refs/heads/main"), "",
       "expected branch 'refs/heads/', got 'refs/heads/main': " + branchMismatch},
      {kBranch, tagBuild("refs/tags/v1", "refs/heads/main"), "main", ""},
      {kBranch, kTagWithoutBranch, "main", "expected branch 'refs/heads/main', got '': " + branchMismatch},
      {kBranch, kTagWithoutBranch, "", "expected branch 'refs/heads/', got '': " + branchMismatch},
      {kTag, tagBuild("refs/tags/v1.0.0"), "v1.0.0", ""},
      {kTag, tagBuild("refs/tags/V1.0.0"), "v1.0.0", ""},
      {kTag, tagBuild("refs/tags/v1.0.0"), "v1.0.1",
       "expected tag 'refs/tags/v1.0.1', got 'refs/tags/v1.0.0': " + tagMismatch},
      {kTag, branchBuild("refs/heads/main"), "main", "expected tag 'refs/tags/main', got '': " + tagMismatch},
      {kTag, branchBuild("refs/heads/main"), "", "expected tag 'refs/tags/', got '': " + tagMismatch},
      // Reader errors come through unchanged.
      {kTag, "[]", "v1", "invalid DSSE envelope payload: parameters type"},
      {kBranch, R"({"github_ref_type":"Branch"})", "main", "invalid DSSE envelope payload: unknown ref type Branch"},
  };
  for (const Case& c : cases) {
    const DsseEnvelope env = envelopeOf(statementWith(c.environment));
    const Status s = c.check == kBranch ? VerifyBranch(env, c.expected) : VerifyTag(env, c.expected);
    const std::string name = c.environment + " / " + c.expected;
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << name << ": " << s.error().message();
      continue;
    }
    ASSERT_FALSE(s.has_value()) << name;
    EXPECT_EQ(s.error().message(), c.error) << name;
    // Both mismatch texts end in "provenance" and neither reader error does, so the suffix alone
    // tells which kind of error a row expects.
    const bool mismatch = c.error.ends_with("provenance");
    EXPECT_EQ(is(s.error(), ErrorMismatchBranch), mismatch && c.check == kBranch) << name;
    EXPECT_EQ(is(s.error(), ErrorMismatchTag), mismatch && c.check == kTag) << name;
    // The versioned tag check words its mismatch like the plain tag check, so the error kind is
    // what separates the two.
    EXPECT_FALSE(is(s.error(), ErrorMismatchVersionedTag)) << name;
    EXPECT_EQ(is(s.error(), ErrorInvalidDssePayload), !mismatch) << name;
  }
}

// The worked examples; "any" runs on a statement without an environment, so
// a passing or statement-reading outcome there would be a fault.
TEST(VerifyVersionedTag, WorkedExamples) {
  struct Case {
    std::string expected;
    std::string recorded;  // "github_ref" of a tag build; "any"; "none" for a branch build
    std::string error;     // empty: passes
  };
  const std::string mismatch = "tag used to generate the binary does not match provenance";
  // Just the parts named in the expected version are compared: "v1" accepts v1.4.2, and "v1.4"
  // accepts v1.4.0-alpha. Parts missing from the recorded tag count as zero, so "v1.4.2" against
  // v1.4 reports patch '2' against '0'. The build part is ignored on both sides, but a prerelease
  // belongs to the patch and is compared with its case: 2-rc1 is not 2-RC1. Only refs/tags/ is
  // removed, so a refs/heads/ value stays whole and is no version.
  const Case cases[] = {
      {"v1", "refs/tags/v1.4.2", ""},
      {"v1", "refs/tags/v1.0.0-rc1", ""},
      {"v1", "refs/tags/v2.0.0", mismatch + ": major version expected 'v1', got 'v2'"},
      {"v1.4", "refs/tags/v1.4.9", ""},
      {"v1.4", "refs/tags/v1.4.0-alpha", ""},
      {"v1.4", "refs/tags/v1.5.0", mismatch + ": minor version expected '4', got '5'"},
      {"v1.4.2", "refs/tags/v1.4.2", ""},
      {"v1.4.2", "refs/tags/v1.4", mismatch + ": patch version expected '2', got '0'"},
      {"v1.4.2", "refs/tags/v1.4.2+build.7", ""},
      {"v1.4.2", "refs/tags/v1.4.2-rc1", mismatch + ": patch version expected '2', got '2-rc1'"},
      {"v1.4.2-rc1", "refs/tags/v1.4.2-rc1", ""},
      {"v1.4.2-rc1", "refs/tags/v1.4.2-RC1", mismatch + ": patch version expected '2-rc1', got '2-RC1'"},
      {"v1.4.2-rc.1", "refs/tags/v1.4.2-rc.1", ""},
      {"v1.4.2-rc.1", "refs/tags/v1.4.2-rc.2", mismatch + ": patch version expected '2-rc.1', got '2-rc.2'"},
      {"v1.4.2+local.5", "refs/tags/v1.4.2", ""},
      {"1.4.2", "any", "1.4.2: invalid semantic version"},
      {"v1.04.2", "any", "v1.04.2: invalid semantic version"},
      {"v1.4.2", "refs/tags/release-1.4.2", "release-1.4.2: invalid semantic version"},
      {"v1.4.2", "none", ": invalid semantic version"},
      // Around the table.
      {"v1.4.2", "refs/tags/V1.4.2", "V1.4.2: invalid semantic version"},
      {"v1.4.2", "v1.4.2", ""},  // a tag recorded without its prefix
      {"v1.4.2", "refs/heads/v1.4.2", "refs/heads/v1.4.2: invalid semantic version"},
      {"v1", "refs/tags/v10.0.0", mismatch + ": major version expected 'v1', got 'v10'"},
      {"v1.4", "refs/tags/v1", mismatch + ": minor version expected '4', got '0'"},
      {"v1.4.0", "refs/tags/v1.4", ""},
      {"", "any", ": invalid semantic version"},
  };
  for (const Case& c : cases) {
    // A branch build yields an empty tag, which is why the "none" row's error has nothing before
    // its colon.
    std::string environment = c.recorded == "any"    ? "null"
                              : c.recorded == "none" ? branchBuild("refs/heads/main")
                                                     : tagBuild(c.recorded);
    const Status s = VerifyVersionedTag(envelopeOf(statementWith(environment)), c.expected);
    const std::string name = c.expected + " vs " + c.recorded;
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << name << ": " << s.error().message();
      continue;
    }
    ASSERT_FALSE(s.has_value()) << name;
    EXPECT_EQ(s.error().message(), c.error) << name;
    // Rows that fail without the mismatch text are all malformed versions, on the expected or the
    // recorded side, so the last check below may demand ErrorInvalidSemver for them.
    const bool versionMismatch = c.error.starts_with(mismatch);
    EXPECT_EQ(is(s.error(), ErrorMismatchVersionedTag), versionMismatch) << name;
    EXPECT_FALSE(is(s.error(), ErrorMismatchTag)) << name;
    EXPECT_EQ(is(s.error(), ErrorInvalidSemver), !versionMismatch) << name;
  }
}

// Counterpart of the "any" rows: with the same null environment but a well-formed expected
// version, the statement does get read and the reader's error appears.
TEST(VerifyVersionedTag, ReaderErrorsComeThroughUnchanged) {
  const Status s = VerifyVersionedTag(envelopeOf(statementWith("null")), "v1");
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(is(s.error(), ErrorInvalidDssePayload));
  EXPECT_EQ(s.error().message(), "invalid DSSE envelope payload: parameters type");
}

TEST(VersionFields, Table) {
  struct Case {
    std::string_view version;
    std::string_view minor;  // "!" : fails
    std::string_view patch;  // "!" : fails
  };
  // Fields are separated by dots, and the patch takes the rest of the text once the build part is
  // gone: "v1.2.3-rc.1+b.2" loses "+b.2" and gives "3-rc.1". The minor is sought in the whole
  // text, so "v1+a.b.c" has the minor "b", although its patch lookup sees only "v1". An empty
  // field is still a field, as "a.." shows.
  const Case cases[] = {
      {"v1.2.3", "2", "3"},
      {"v1.2.3+build.5", "2", "3"},
      {"v1.2.3-rc1", "2", "3-rc1"},
      {"v1.2.3-rc.1", "2", "3-rc.1"},
      {"v1.2.3-rc.1+b.2", "2", "3-rc.1"},
      {"v1.2", "2", "!"},
      {"v1", "!", "!"},
      {"v1+a.b.c", "b", "!"},  // only the patch field is sought without the build part
      {"", "!", "!"},
      {"a..", "", ""},
  };
  for (const Case& c : cases) {
    auto minor = minorVersion(c.version);
    auto patch = patchVersion(c.version);
    // A failure is turned into "!" so that it cannot be confused with a field that is present but
    // empty.
    EXPECT_EQ(minor ? *minor : "!", c.minor) << c.version;
    EXPECT_EQ(patch ? *patch : "!", c.patch) << c.version;
  }
  // The error names the version after the build part is cut: "v1.2+x.y" becomes "v1.2", which has
  // no third field.
  auto fail = patchVersion("v1.2+x.y");
  ASSERT_FALSE(fail.has_value());
  EXPECT_EQ(fail.error().message(), "v1.2: invalid semantic version");
  EXPECT_TRUE(is(fail.error(), ErrorInvalidSemver));
  // Positions count from zero, so 3 is one past the last field of "a.b.c".
  EXPECT_EQ(extractFromVersion("a.b.c", 0).value(), "a");
  EXPECT_EQ(extractFromVersion("a.b.c", 2).value(), "c");
  EXPECT_EQ(extractFromVersion("a.b.c", 3).error().message(), "a.b.c: invalid semantic version");
}

}  // namespace
}  // namespace quillet
