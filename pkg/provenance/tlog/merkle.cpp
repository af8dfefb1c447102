/*
 * Recomputes Merkle tree roots from SHA-256 proofs and compares them with the roots the caller
 * holds. Both verifiers check sizes and hash lengths first; then, unless two equal sizes leave
 * nothing to climb, a pair of counters rises through the tree as proof hashes are used up. The
 * proof must run out exactly when the last-node counter reaches zero, and only then are roots
 * compared. Hashes that arrive as hex text go through the decoder here first, which leaves their
 * length to the verifiers.
 */
#include "pkg/provenance/tlog/merkle.h"

#include <algorithm>
#include <string_view>

#include "pkg/provenance/codec/hex.h"

namespace quillet::tlog::merkle {
namespace {

constexpr size_t kHashSize = std::tuple_size_v<Hash>;

Status requireHashSize(std::string_view what, ByteView hash) {
  if (hash.size() != kHashSize) {
    return fail(errorf("%s has %d bytes, want %d", what, hash.size(), kHashSize));
  }
  return {};
}

// Lengths matter because hashChildren joins its two inputs with no separator: hashes of other
// sizes could move the boundary between left and right and still give the same digest.
Status requireProofHashes(std::string_view what, const std::vector<Bytes>& proof) {
  for (size_t i = 0; i < proof.size(); ++i) {
    if (proof[i].size() != kHashSize) {
      return fail(errorf("%s hash %d has %d bytes, want %d", what, i, proof[i].size(), kHashSize));
    }
  }
  return {};
}

bool equal(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

Status requireRoot(std::string_view what, ByteView calculated, ByteView expected) {
  if (!equal(calculated, expected)) {
    return fail(
        errorf("%s mismatch: calculated %s, expected %s", what, hex::encode(calculated), hex::encode(expected)));
  }
  return {};
}

}  // namespace

Hash hashLeaf(ByteView data) {
  crypto::Sha256 h;
  // Leaves start with 0x00 and inner nodes with 0x01, so an entry whose bytes are two joined
  // hashes cannot pass for an inner node.
  const std::uint8_t prefix = 0x00;
  h.update(ByteView(&prefix, 1));
  h.update(data);
  return h.finish();
}

Hash hashChildren(ByteView left, ByteView right) {
  crypto::Sha256 h;
  const std::uint8_t prefix = 0x01;
  h.update(ByteView(&prefix, 1));
  h.update(left);
  h.update(right);
  return h.finish();
}

// Keeps the order, which the verifiers depend on; one string that does not decode fails the whole
// list.
Result<std::vector<Bytes>> decodeHexHashes(const std::vector<std::string>& hashes) {
  std::vector<Bytes> out;
  out.reserve(hashes.size());
  for (const auto& h : hashes) {
    auto bytes = hex::decode(h);
    if (!bytes) return fail(bytes.error());
    out.push_back(std::move(*bytes));
  }
  return out;
}

// RFC 9162 2.1.3.2: walk from the leaf to the root, with fn the node's index
// on its level and sn the index of the last node on that level.
Status verifyInclusion(std::int64_t leafIndex, std::int64_t treeSize, ByteView leafHash,
                       const std::vector<Bytes>& proof, ByteView root) {
  if (treeSize < 0) return fail(errorf("negative tree size %d", treeSize));
  if (leafIndex < 0) return fail(errorf("negative leaf index %d", leafIndex));
  if (leafIndex >= treeSize) {
    return fail(errorf("leaf index %d is out of range for tree size %d", leafIndex, treeSize));
  }
  if (auto st = requireHashSize("leaf hash", leafHash); !st) return st;
  if (auto st = requireHashSize("root hash", root); !st) return st;
  if (auto st = requireProofHashes("inclusion proof", proof); !st) return st;

  auto fn = static_cast<std::uint64_t>(leafIndex);
  // The range check above makes treeSize at least 1, so this cannot wrap.
  auto sn = static_cast<std::uint64_t>(treeSize) - 1;
  Hash r;
  std::ranges::copy(leafHash, r.begin());
  for (const Bytes& p : proof) {
    // At sn 0 the walk is at the root, and a further hash has nothing to pair with.
    if (sn == 0) {
      return fail(errorf("inclusion proof has %d hashes, too many for leaf %d of tree size %d", proof.size(), leafIndex,
                         treeSize));
    }
    // An odd index is a right child, and the last node of a level is joined to a subtree on its
    // left, so in both cases the proof hash goes first. Otherwise the sibling is on the right.
    if ((fn & 1) == 1 || fn == sn) {
      r = hashChildren(p, r);
      // A last node without a sibling moves up unchanged, using no proof hash. Leaf 4 of size 5
      // starts at fn = sn = 4: its one hash covers leaves 0 to 3, this loop brings both to 1, and
      // the shift below ends at 0.
      while ((fn & 1) == 0 && fn != 0) {
        fn >>= 1;
        sn >>= 1;
      }
    } else {
      r = hashChildren(r, p);
    }
    fn >>= 1;
    sn >>= 1;
  }
  if (sn != 0) {
    return fail(errorf("inclusion proof has %d hashes, too few for leaf %d of tree size %d", proof.size(), leafIndex,
                       treeSize));
  }
  return requireRoot("root hash", r, root);
}

// RFC 9162 2.1.4.2: rebuild both roots from the proof, fr for the first tree
// and sr for the second.
Status verifyConsistency(std::int64_t size1, std::int64_t size2, const std::vector<Bytes>& proof, ByteView root1,
                         ByteView root2) {
  if (size1 < 0 || size2 < 0) return fail(errorf("negative tree size (%d, %d)", size1, size2));
  if (size1 > size2) {
    return fail(errorf("first tree size %d is larger than second tree size %d", size1, size2));
  }
  // Zero has to stop here also because first - 1 below would wrap.
  if (size1 == 0) return fail("consistency with an empty tree proves nothing");
  if (auto st = requireHashSize("first root hash", root1); !st) return st;
  if (auto st = requireHashSize("second root hash", root2); !st) return st;
  if (auto st = requireProofHashes("consistency proof", proof); !st) return st;
  if (size1 == size2) {
    if (!proof.empty()) {
      return fail(errorf("consistency proof between equal sizes must be empty, has %d hashes", proof.size()));
    }
    return requireRoot("root hash", root1, root2);
  }
  if (proof.empty()) return fail("consistency proof is empty");

  // A first tree that is a complete subtree is its own first node.
  std::vector<ByteView> path;
  path.reserve(proof.size() + 1);
  const auto first = static_cast<std::uint64_t>(size1);
  // True for powers of two: 4 & 3 is 0, so root1 starts the path. For 6, 6 & 5 is 4, and the
  // proof's first hash is the start instead.
  if ((first & (first - 1)) == 0) path.push_back(root1);
  for (const Bytes& p : proof) path.push_back(p);

  std::uint64_t fn = first - 1;
  std::uint64_t sn = static_cast<std::uint64_t>(size2) - 1;
  // Climbs to the largest complete subtree that ends at the first tree's last leaf, which is the
  // node path[0] stands for. For sizes 6 and 8, fn 5 and sn 7 become 2 and 3: the node over leaves
  // 4 and 5.
  while ((fn & 1) == 1) {
    fn >>= 1;
    sn >>= 1;
  }
  Hash fr;
  std::ranges::copy(path[0], fr.begin());
  Hash sr = fr;
  for (size_t i = 1; i < path.size(); ++i) {
    const ByteView c = path[i];
    if (sn == 0) {
      return fail(errorf("consistency proof has %d hashes, too many for sizes %d and %d", proof.size(), size1, size2));
    }
    if ((fn & 1) == 1 || fn == sn) {
      // A left sibling belongs to both trees, so both roots take it. One on the right lies past
      // the first tree and goes into `sr` alone.
      fr = hashChildren(c, fr);
      sr = hashChildren(c, sr);
      while ((fn & 1) == 0 && fn != 0) {
        fn >>= 1;
        sn >>= 1;
      }
    } else {
      sr = hashChildren(sr, c);
    }
    fn >>= 1;
    sn >>= 1;
  }
  if (sn != 0) {
    return fail(errorf("consistency proof has %d hashes, too few for sizes %d and %d", proof.size(), size1, size2));
  }
  // Both must match: the first ties the proof to the old tree, the second shows that the same
  // nodes lead to the new one.
  if (auto st = requireRoot("first root hash", fr, root1); !st) return st;
  return requireRoot("second root hash", sr, root2);
}

}  // namespace quillet::tlog::merkle
