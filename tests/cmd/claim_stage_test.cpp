/*
 * Runs the claim stage over envelopes built from fixture statements and compares complete error
 * texts, which fixes both the checks and their order: subject hash, then branch, then tag or
 * version. It also hashes real files through an open descriptor and compares the result with a
 * one-shot SHA-256 of the same bytes. The two parts meet in kEmptyHash, which is the subject of
 * the fixture statements and the hash of an empty file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "cmd/quillet/artifact_hash.h"
#include "cmd/quillet/verify.h"
#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/errors/sentinels.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/statement_fixture.h"

namespace quillet {
namespace {

using testing::branchBuild;
using testing::envelopeOf;
using testing::kEmptyHash;
using testing::kOtherHash;
using testing::statementWith;
using testing::tagBuild;

TEST(ClaimStage, ChecksInOrderAndReturnsTheStatementUnchanged) {
  using Opt = std::optional<std::string_view>;
  struct Case {
    std::string environment;
    std::string_view hash;
    std::string_view branch;
    // No value means the check is not asked for; an empty string is a value and is checked.
    Opt tag;
    Opt versiontag;
    std::string error;  // empty: passes
  };
  // "Expected" is the hash the caller passes, "got" the one in the statement. The case that uses
  // it has a wrong branch and tag as well, and neither may appear in the message.
  const std::string hashMismatch = "expected hash '" + std::string(kOtherHash) + "', got '" + std::string(kEmptyHash) +
                                   "': binary artifact hash does not match provenance subject";
  const std::string branchMismatch = "branch used to generate the binary does not match provenance";
  const std::string tagMismatch = "tag used to generate the binary does not match provenance";
  const Case cases[] = {
      {branchBuild("refs/heads/main"), kEmptyHash, "main", {}, {}, ""},
      // The subject comes first, whatever else is wrong.
      {branchBuild("refs/heads/dev"), kOtherHash, "main", "x", {}, hashMismatch},
      // The branch is checked also when a tag or a version is expected.
      {tagBuild("refs/tags/v1.2.3", "refs/heads/release"),
       kEmptyHash,
       "main",
       "v1.2.3",
       {},
       "expected branch 'refs/heads/main', got 'refs/heads/release': " + branchMismatch},
      {tagBuild("refs/tags/v1.2.3", "refs/heads/release"),
       kEmptyHash,
       "main",
       {},
       "v1",
       "expected branch 'refs/heads/main', got 'refs/heads/release': " + branchMismatch},
      {tagBuild("refs/tags/v1.2.3"), kEmptyHash, "main", "v1.2.3", {}, ""},
      {tagBuild("refs/tags/v1.2.3"), kEmptyHash, "main", {}, "v1.2", ""},
      // An empty expected tag is still a tag check.
      {tagBuild("refs/tags/v1.2.3"),
       kEmptyHash,
       "main",
       "",
       {},
       "expected tag 'refs/tags/', got 'refs/tags/v1.2.3': " + tagMismatch},
      {tagBuild("refs/tags/v1.2.3"),
       kEmptyHash,
       "main",
       {},
       "v2",
       tagMismatch + ": major version expected 'v2', got 'v1'"},
      // An empty branch is checked as given.
      {branchBuild("refs/heads/main"),
       kEmptyHash,
       "",
       {},
       {},
       "expected branch 'refs/heads/', got 'refs/heads/main': " + branchMismatch},
  };
  // An expected version constrains only the parts it names: v1.2 accepts v1.2.3, while v2 fails at
  // the major part.
  for (const Case& c : cases) {
    const std::string statement = statementWith(c.environment);
    auto got = runClaimStage(envelopeOf(statement), c.hash, c.branch, c.tag, c.versiontag);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.environment << ": " << got.error().message();
      // The statement must come back byte for byte, not parsed and written anew.
      EXPECT_EQ(toText(*got), statement);
    } else {
      ASSERT_FALSE(got.has_value()) << c.environment;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

class ArtifactHash : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) { return dir_.write(name, content).string(); }
  testing::ScratchDir dir_{"quillet-hash"};
};

TEST_F(ArtifactHash, StreamsAnySizeToLowerCaseHex) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  // Five bytes past three chunks make the last read a short one; the content of exactly one chunk
  // covers a file that ends on the boundary.
  std::string big(3 * kArtifactChunk + 5, '\0');
  for (char& c : big) c = static_cast<char>(rng());
  for (const std::string& content : {std::string(), std::string("abc"), std::string(kArtifactChunk, 'x'), big}) {
    const std::string path = write("a", content);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto h = hashArtifact(fd, path);
    ::close(fd);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(*h, hex::encode(crypto::sha256(asBytes(content)))) << content.size();
  }
  const int fd = ::open(write("e", "").c_str(), O_RDONLY);
  // Ties the constant used by the claim cases to the hash of a real empty file.
  EXPECT_EQ(hashArtifact(fd, "e").value(), kEmptyHash);
  ::close(fd);
}

TEST_F(ArtifactHash, ReadErrorNamesThePathAsGiven) {
  // A directory can be opened for reading and fails only when read, which gives a read error
  // without special permissions. The name passed below differs from the real path, so the message
  // can only have taken it from the argument.
  const int fd = ::open(dir_.path().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto h = hashArtifact(fd, "some/dir");
  ::close(fd);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().message(), "read some/dir: is a directory");
}

}  // namespace
}  // namespace quillet
