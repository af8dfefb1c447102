// Merkle proofs. Arbitrary sizes, indexes and hashes are rejected cleanly;
// a proof built for a small tree verifies, and stops verifying when any one
// byte of the proof, the roots or the leaf hash changes.
#include <functional>
#include <vector>

#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/tlog/merkle.h"

using namespace quillet;
using namespace quillet::tlog;
using fuzz::require;

namespace {

using Leaves = std::vector<Bytes>;  // leaf hashes

Bytes bytesOf(const merkle::Hash& h) { return Bytes(h.begin(), h.end()); }

// n must be at least 2, which each caller ensures by returning earlier for smaller ranges; 5 gives
// 4, and 8 also gives 4.
size_t split(size_t n) {  // the largest power of two below n
  size_t k = 1;
  while (k * 2 < n) k *= 2;
  return k;
}

// Covers the n leaves starting at from; a single leaf is returned unhashed because d already holds
// leaf hashes.
Bytes root(const Leaves& d, size_t from, size_t n) {
  if (n == 0) return bytesOf(crypto::sha256(ByteView()));  // the empty tree's root
  if (n == 1) return d[from];
  const size_t k = split(n);
  return bytesOf(merkle::hashChildren(root(d, from, k), root(d, from + k, n - k)));
}

// m counts from the start of the current range, so going right subtracts k. The sibling's root is
// added after the recursion, which orders the proof from leaf to top: for n = 5 and m = 4 it is
// just the root of leaves 0 to 3.
void path(const Leaves& d, size_t m, size_t from, size_t n, std::vector<Bytes>& out) {
  if (n <= 1) return;
  const size_t k = split(n);
  if (m < k) {
    path(d, m, from, k, out);
    out.push_back(root(d, from + k, n - k));
  } else {
    path(d, m - k, from + k, n - k, out);
    out.push_back(root(d, from, k));
  }
}

// m must be from 1 to n, or the recursion never reaches m == n. While whole is true, the matching
// subtree is the entire older tree, whose root the verifier is given anyway, so it is left out.
// For m = 3 and n = 5 the output is leaf 2, leaf 3, the root of leaves 0 and 1, then leaf 4.
void subproof(const Leaves& d, size_t m, size_t from, size_t n, bool whole, std::vector<Bytes>& out) {
  if (m == n) {
    if (!whole) out.push_back(root(d, from, n));
    return;
  }
  const size_t k = split(n);
  if (m <= k) {
    subproof(d, m, from, k, whole, out);
    out.push_back(root(d, from + k, n - k));
  } else {
    subproof(d, m - k, from + k, n - k, false, out);
    out.push_back(root(d, from, k));
  }
}

// Flips one bit of one byte among `parts`, chosen by the input.
void flipOne(std::vector<Bytes*> parts, fuzz::Reader& in) {
  size_t total = 0;
  for (Bytes* p : parts) total += p->size();
  if (total == 0) return;
  // An offset into the parts laid end to end: with two 32-byte parts, 40 lands on byte 8 of the
  // second.
  size_t at = static_cast<size_t>(in.u64() % total);
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << (in.byte() % 8));
  for (Bytes* p : parts) {
    if (at < p->size()) {
      (*p)[at] ^= bit;
      return;
    }
    at -= p->size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(ByteView(data, size));

  // Arbitrary inputs: anything may fail, nothing may crash.
  const auto index = static_cast<std::int64_t>(in.u64()), treeSize = static_cast<std::int64_t>(in.u64());
  std::vector<Bytes> junk;
  for (int i = in.byte() % 4; i > 0; --i) {
    Bytes h(in.byte() % 40);
    for (auto& b : h) b = in.byte();
    junk.push_back(std::move(h));
  }
  const Bytes some(32, in.byte());
  (void)merkle::verifyInclusion(index, treeSize, some, junk, some);
  (void)merkle::verifyConsistency(index, treeSize, junk, some, some);

  // A real tree of up to 70 leaves.
  const size_t n = 1 + in.byte() % 70;
  Leaves leaves;
  // The index keeps the leaves distinct even when input bytes repeat; it stays below 70, so it
  // fits one byte.
  for (size_t i = 0; i < n; ++i)
    leaves.push_back(bytesOf(merkle::hashLeaf(Bytes{in.byte(), static_cast<std::uint8_t>(i)})));
  Bytes top = root(leaves, 0, n);

  const size_t m = in.byte() % n;
  std::vector<Bytes> proof;
  path(leaves, m, 0, n, proof);
  Bytes leaf = leaves[m];
  const auto sn = static_cast<std::int64_t>(n);
  require(merkle::verifyInclusion(static_cast<std::int64_t>(m), sn, leaf, proof, top).has_value(),
          "a built inclusion proof verifies");
  std::vector<Bytes*> parts{&leaf, &top};
  for (auto& p : proof) parts.push_back(&p);
  flipOne(parts, in);
  require(!merkle::verifyInclusion(static_cast<std::int64_t>(m), sn, leaf, proof, top).has_value(),
          "a changed inclusion proof fails");

  // first may equal n: the proof is then empty and the flip hits one of two equal roots.
  const size_t first = 1 + in.byte() % n;
  // The flip above may have changed top, so the full root is computed again from the untouched
  // leaves.
  Bytes root1 = root(leaves, 0, first), root2 = root(leaves, 0, n);
  std::vector<Bytes> consistency;
  subproof(leaves, first, 0, n, true, consistency);
  const auto sf = static_cast<std::int64_t>(first);
  require(merkle::verifyConsistency(sf, sn, consistency, root1, root2).has_value(),
          "a built consistency proof verifies");
  std::vector<Bytes*> cparts{&root1, &root2};
  for (auto& p : consistency) cparts.push_back(&p);
  flipOne(cparts, in);
  require(!merkle::verifyConsistency(sf, sn, consistency, root1, root2).has_value(),
          "a changed consistency proof fails");
  return 0;
}
