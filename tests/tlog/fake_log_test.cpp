// The fake log must itself produce material the checks accept; otherwise the
// failure tests built on it prove nothing.
#include "tests/support/fake_log.h"

#include <gtest/gtest.h>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/tlog/entry_timestamp.h"
#include "pkg/provenance/tlog/merkle.h"
#include "pkg/provenance/tlog/signed_tree_head.h"

namespace quillet::tlog {
namespace {

TEST(FakeLog, ProofsCheckpointsAndTimestampsVerify) {
  testing::FakeLog log;
  for (int i = 0; i < 13; ++i) log.add("body " + std::to_string(i));
  for (std::int64_t size = 1; size <= log.size(); ++size) {
    for (std::int64_t index = 0; index < size; ++index) {
      const Bytes leaf = *hex::decode(log.entry(index).uuid);
      EXPECT_TRUE(merkle::verifyInclusion(index, size, leaf, log.inclusionProof(index, size), log.root(size)))
          << index << " of " << size;
    }
    for (std::int64_t first = 1; first <= size; ++first) {
      EXPECT_TRUE(
          merkle::verifyConsistency(first, size, log.consistencyProof(first, size), log.root(first), log.root(size)))
          << first << " to " << size;
    }
  }
  auto head = parseSignedTreeHead(log.checkpoint(7));
  ASSERT_TRUE(head.has_value()) << head.error().message();
  EXPECT_EQ(head->treeSize, 7u);
  EXPECT_EQ(head->rootHash, log.root(7));
  EXPECT_TRUE(verifyNoteSignatures(*head, log.publicKey()));

  const auto& e = log.entry(4);
  EXPECT_TRUE(verifySignedEntryTimestamp(e.body, e.integratedTime, e.index + testing::FakeLog::kGlobalIndexOffset,
                                         log.logID(), log.signedEntryTimestamp(4), log.publicKey()));
  EXPECT_EQ(e.entryID, "108e9186e8c5677a" + e.uuid);
}

}  // namespace
}  // namespace quillet::tlog
