// Merkle tree hashing and proof checks of RFC 6962, in the form of RFC 9162
// sections 2.1.3 and 2.1.4, over SHA-256.
//
// Every hash handed to a check (leaf hash, roots, each proof hash) must be
// exactly 32 bytes. Sizes and indexes arrive as the log's signed 64-bit
// numbers; negative values are rejected. A check either passes or returns an
// error that names the reason (bad length, index out of range, a proof with
// too many or too few hashes, a root that does not match).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::tlog::merkle {

using Hash = crypto::Sha256Digest;

// SHA-256(0x00 || data): the hash of one leaf.
Hash hashLeaf(ByteView data);
// SHA-256(0x01 || left || right): the hash of an inner node.
Hash hashChildren(ByteView left, ByteView right);

// Decodes hashes as the log sends them (hex), in order; the first that is no
// hex fails with the decoder's error. Lengths are checked by the proofs.
Result<std::vector<Bytes>> decodeHexHashes(const std::vector<std::string>& hashes);

// Checks that `leafHash` is leaf number `leafIndex` (from 0) of the tree of
// `treeSize` leaves whose root is `root`, with `proof` the audit path from
// the leaf upwards.
Status verifyInclusion(std::int64_t leafIndex, std::int64_t treeSize, ByteView leafHash,
                       const std::vector<Bytes>& proof, ByteView root);

// Checks that the tree of `size1` leaves with root `root1` is a prefix of
// the tree of `size2` leaves with root `root2`. Equal sizes need an empty
// proof and equal roots. A first size of 0 is rejected: it proves nothing.
Status verifyConsistency(std::int64_t size1, std::int64_t size2, const std::vector<Bytes>& proof, ByteView root1,
                         ByteView root2);

}  // namespace quillet::tlog::merkle
