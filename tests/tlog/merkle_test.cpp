/*
 * Runs merkle::verifyInclusion and merkle::verifyConsistency on JSON vectors from disk and on
 * proofs built in memory. The vector tests decode the base64 fields and compare only pass or fail
 * with the file's wantErr. The SmallTree tests compute subtree hashes over seven leaves and also
 * pin the start of the error message, so they show which check refused the input. One test takes
 * valid proofs and flips single bits, undoing a change before it makes the next.
 */
#include "pkg/provenance/tlog/merkle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "pkg/provenance/codec/base64.h"
#include "tests/support/files.h"
#include "tests/support/outcome.h"

namespace quillet::tlog {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::expectOutcome;

const fs::path kMerkleDir = testing::vectorPath("merkle");

json readJson(const fs::path& path) { return json::parse(testing::readFile(path)); }

Bytes b64(const json& v) { return *base64::decode(v.get<std::string>()); }

// Keeps the order of the array, since the hashes of a Merkle proof are consumed in sequence. A
// null gives an empty proof, the same as an empty array would.
std::vector<Bytes> proofOf(const json& v) {
  std::vector<Bytes> out;
  if (!v.is_null()) {
    for (const auto& h : v) out.push_back(b64(h));
  }
  return out;
}

std::vector<fs::path> vectorFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().extension() == ".json") out.push_back(e.path());
  }
  // With an empty list, a test that only loops over the files would pass without checking
  // anything.
  if (out.empty()) throw std::runtime_error("no test vectors in " + dir.string());
  // Directory iteration has no specified order; sorting makes runs and their failure output
  // repeatable.
  std::ranges::sort(out);
  return out;
}

Status inclusionOf(const json& v) {
  return merkle::verifyInclusion(v["leafIdx"].get<std::int64_t>(), v["treeSize"].get<std::int64_t>(),
                                 b64(v["leafHash"]), proofOf(v["proof"]), b64(v["root"]));
}

TEST(Merkle, InclusionVectors) {
  const auto inclusion = vectorFiles(kMerkleDir / "inclusion");
  const auto rekor = vectorFiles(kMerkleDir / "rekor");
  ASSERT_FALSE(inclusion.empty());
  ASSERT_FALSE(rekor.empty());
  for (const auto* files : {&inclusion, &rekor}) {
    for (const auto& path : *files) {
      const json v = readJson(path);
      const Status st = inclusionOf(v);
      // The mismatch can go either way, and a Status that passed holds no error, so the message
      // reads error() only when there is one.
      EXPECT_EQ(st.has_value(), !v["wantErr"].get<bool>())
          << path << (st ? std::string() : ": " + st.error().message());
    }
  }
}

// Every valid real proof fails once any one byte of its path, leaf or root
// changes.
TEST(Merkle, RealInclusionProofsFailWithOneByteChanged) {
  for (const auto& path : vectorFiles(kMerkleDir / "rekor")) {
    const json v = readJson(path);
    // A vector that fails as it stands would fail after the change too and prove nothing.
    if (v["wantErr"].get<bool>()) continue;
    const auto index = v["leafIdx"].get<std::int64_t>();
    const auto size = v["treeSize"].get<std::int64_t>();
    Bytes leaf = b64(v["leafHash"]);
    Bytes root = b64(v["root"]);
    std::vector<Bytes> proof = proofOf(v["proof"]);
    // The unchanged proof has to pass first, so that the failures below can only come from the
    // changed byte.
    ASSERT_TRUE(merkle::verifyInclusion(index, size, leaf, proof, root)) << path;
    for (size_t i = 0; i < proof.size(); ++i) {
      proof[i][31] ^= 0x01;
      EXPECT_FALSE(merkle::verifyInclusion(index, size, leaf, proof, root)) << path << " hash " << i;
      // A second XOR with the same mask restores the byte, so the next round again differs from
      // the valid proof by one bit.
      proof[i][31] ^= 0x01;
    }
    leaf[0] ^= 0x80;
    EXPECT_FALSE(merkle::verifyInclusion(index, size, leaf, proof, root)) << path;
    leaf[0] ^= 0x80;
    // The leaf is whole again here, which leaves the root as the only difference. The root is not
    // restored, because the next file loads its own.
    root[16] ^= 0x10;
    EXPECT_FALSE(merkle::verifyInclusion(index, size, leaf, proof, root)) << path;
  }
}

TEST(Merkle, ConsistencyVectors) {
  for (const auto& path : vectorFiles(kMerkleDir / "consistency")) {
    const json v = readJson(path);
    const Status st = merkle::verifyConsistency(v["size1"].get<std::int64_t>(), v["size2"].get<std::int64_t>(),
                                                proofOf(v["proof"]), b64(v["root1"]), b64(v["root2"]));
    bool want = !v["wantErr"].get<bool>();
    // Its "roots" are 12-byte stand-ins; hashes here are always 32 bytes.
    if (path.filename() == "sizes-are-equal-one-and-proof-is-empty.json") want = false;
    EXPECT_EQ(st.has_value(), want) << path << (st ? std::string() : ": " + st.error().message());
  }
}

// Proofs built by hand over a tree of seven leaves, so that the index and
// size arithmetic meets uneven right edges.
class SmallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 7; ++i) leaves.push_back(merkle::hashLeaf(asBytes(std::string(1, char('a' + i)))));
  }
  // The left part takes the largest power of two strictly below the leaf count and the right part
  // takes the rest. For node(0, 7), k grows 1, 2, 4 and stops because 8 is not below 7, giving
  // node(0, 4) and node(4, 7); the latter splits into node(4, 6) and leaf 6. Four leaves split 2
  // and 2, as 4 is not below 4. The range must hold at least one leaf, since the recursion ends
  // only at width one.
  Bytes node(size_t begin, size_t end) const {  // root of leaves [begin, end)
    if (end - begin == 1) return Bytes(leaves[begin].begin(), leaves[begin].end());
    size_t k = 1;
    while (k * 2 < end - begin) k *= 2;
    auto h = merkle::hashChildren(node(begin, begin + k), node(begin + k, end));
    return Bytes(h.begin(), h.end());
  }
  std::vector<merkle::Hash> leaves;
};

TEST_F(SmallTree, InclusionArithmetic) {
  const Bytes root7 = node(0, 7);
  const Bytes leaf6(leaves[6].begin(), leaves[6].end());
  const Bytes leaf4(leaves[4].begin(), leaves[4].end());
  // Leaf 6 of 7 sits alone on the right edge: its path is [root(4..6), root(0..4)].
  const std::vector<Bytes> path6 = {node(4, 6), node(0, 4)};
  // Leaf 4 needs three hashes where leaf 6 needs two: leaf 5 on the right gives node(4, 6), leaf 6
  // on the right gives node(4, 7), and node(0, 4) on the left gives the root.
  const std::vector<Bytes> path4 = {node(5, 6), node(6, 7), node(0, 4)};
  // The failing cases each spoil a working one. Indexes run from 0 to size - 1, so 7 is refused
  // for size 7 and size 0 admits no index at all. Leaf 5 has a three-hash path like leaf 4, so
  // leaf 6's path of two is reported as too short for it.
  struct Case {
    const char* what;
    std::int64_t index, size;
    const Bytes* leaf;
    std::vector<Bytes> proof;
    Bytes root;
    const char* error;  // the start of the message; nullptr: passes
  } cases[] = {
      {"right edge leaf", 6, 7, &leaf6, path6, root7, nullptr},
      {"inner leaf", 4, 7, &leaf4, path4, root7, nullptr},
      {"index equal to size", 7, 7, &leaf6, path6, root7, "leaf index 7 is out of range for tree size 7"},
      {"negative index", -1, 7, &leaf6, path6, root7, "negative leaf index -1"},
      {"negative size", 6, -7, &leaf6, path6, root7, "negative tree size -7"},
      {"size zero", 0, 0, &leaf6, {}, root7, "leaf index 0 is out of range for tree size 0"},
      {"path one hash longer",
       6,
       7,
       &leaf6,
       {node(4, 6), node(0, 4), node(0, 1)},
       root7,
       "inclusion proof has 3 hashes, too many for leaf 6 of tree size 7"},
      {"path one hash shorter",
       4,
       7,
       &leaf4,
       {node(5, 6), node(6, 7)},
       root7,
       "inclusion proof has 2 hashes, too few for leaf 4 of tree size 7"},
      {"short proof hash",
       6,
       7,
       &leaf6,
       {node(4, 6), Bytes(31, 0)},
       root7,
       "inclusion proof hash 1 has 31 bytes, want 32"},
      {"long root", 6, 7, &leaf6, path6,
       [&] {
         // The first 32 bytes are still the right root, so this shows that the length must match
         // exactly.
         Bytes r = root7;
         r.push_back(0);
         return r;
       }(),
       "root hash has 33 bytes, want 32"},
      {"leaf index of a sibling", 5, 7, &leaf6, path6, root7,
       "inclusion proof has 2 hashes, too few for leaf 5 of tree size 7"},
  };
  for (const auto& c : cases) {
    const Status st = merkle::verifyInclusion(c.index, c.size, *c.leaf, c.proof, c.root);
    expectOutcome(st, c.error, c.what);
  }
}

TEST_F(SmallTree, ConsistencyArithmetic) {
  // A proof between different sizes has to yield both roots. From 3 to 7, node(0, 2) and node(2,
  // 3) give the old root, and node(3, 4) and node(4, 7) extend it to the new one. At size 4 the
  // old tree is a whole subtree of the new one, so its root is already known and node(4, 7) is
  // enough. From 6 to 7, node(4, 6) joins node(0, 4) directly for the old root, but joins node(6,
  // 7) first for the new one.
  struct Case {
    const char* what;
    std::int64_t size1, size2;
    std::vector<Bytes> proof;
    const char* error;  // the start of the message; nullptr: passes
  } cases[] = {
      {"3 to 7", 3, 7, {node(2, 3), node(3, 4), node(0, 2), node(4, 7)}, nullptr},
      {"4 to 7 (power of two)", 4, 7, {node(4, 7)}, nullptr},
      {"6 to 7", 6, 7, {node(4, 6), node(6, 7), node(0, 4)}, nullptr},
      {"equal sizes", 7, 7, {}, nullptr},
      {"equal sizes with a proof",
       7,
       7,
       {node(0, 1)},
       "consistency proof between equal sizes must be empty, has 1 hashes"},
      {"one hash missing",
       3,
       7,
       {node(2, 3), node(3, 4), node(0, 2)},
       "consistency proof has 3 hashes, too few for sizes 3 and 7"},
      {"one hash too many",
       4,
       7,
       {node(4, 7), node(0, 4)},
       "consistency proof has 2 hashes, too many for sizes 4 and 7"},
      {"empty proof", 3, 7, {}, "consistency proof is empty"},
      {"first larger", 7, 3, {}, "first tree size 7 is larger than second tree size 3"},
      {"negative", -1, 7, {node(4, 7)}, "negative tree size (-1, 7)"},
  };
  for (const auto& c : cases) {
    // Sizes outside the tree get a stand-in root; they fail before it is read.
    auto rootOf = [&](std::int64_t size) { return node(0, size >= 1 && size <= 7 ? size : 1); };
    const Status st = merkle::verifyConsistency(c.size1, c.size2, c.proof, rootOf(c.size1), rootOf(c.size2));
    expectOutcome(st, c.error, c.what);
  }
  // Roots swapped between the two trees fail.
  EXPECT_FALSE(merkle::verifyConsistency(4, 7, {node(4, 7)}, node(0, 7), node(0, 4)));
}

}  // namespace
}  // namespace quillet::tlog
