// Signature-threshold verdicts on TUF metadata, remembered across runs.
//
// A warm run reads the same root, timestamp, snapshot and targets files from
// the local copy as the run before it; their signatures need not be checked
// again when nothing they depend on has changed. A verdict is remembered as
// the SHA-256 of everything tuf::verifyThreshold reads: the threshold, each
// key the role authorises (its ID, type, scheme and public key as listed), the canonical
// bytes the signatures cover and every signature listed. A file whose bytes,
// signatures or signers differ in any way, or a root that authorises other
// keys or another threshold, finds no verdict and is checked afresh. Only
// successes are remembered; a failed check is never skipped.
//
// The verdicts live in the local copy, beside the metadata they speak for,
// under the store name kStoreName (not a metadata file name: those end in
// ".json"). They are exactly as trustworthy as that copy: the copy's root is
// already the anchor every other file is checked against, so whoever could
// forge a verdict could replace the root itself. Expiry, versions, rollback
// and length and hash checks are not remembered: the updater makes them on
// every run.
#pragma once

#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <string_view>

#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/trust/tuf_metadata.h"

namespace quillet::trust {

class SignatureVerdicts {
 public:
  // Where the verdicts are kept in the local copy's metadata store.
  static constexpr const char* kStoreName = "verified-signatures";
  // At most this many verdicts are kept, the oldest dropped first: enough
  // for every file of a repository with its delegations across a few
  // updates.
  static constexpr size_t kMaxVerdicts = 64;

  SignatureVerdicts() = default;
  // The verdicts as `text()` wrote them: one lower-case hex SHA-256 per line.
  // A line that is not one is ignored, as is a text longer than kMaxVerdicts
  // lines could be (the checks are then simply made).
  static SignatureVerdicts fromText(std::string_view text);
  // One line per verdict, oldest first.
  std::string text() const;

  // tuf::verifyThreshold(envelope, keys, role), skipped when its success on
  // exactly these inputs is remembered; a success is remembered.
  Status verifyThreshold(const tuf::Envelope& envelope, const tuf::KeyMap& keys, const tuf::RoleKeys& role);
  // Whether a success on exactly these inputs is remembered.
  bool remembers(const tuf::Envelope& envelope, const tuf::KeyMap& keys, const tuf::RoleKeys& role) const;

  // Whether a verdict was added since the verdicts were read or last saved.
  bool changed() const { return changed_; }
  void markSaved() { changed_ = false; }

 private:
  void remember(std::string verdict);

  std::deque<std::string> order_;  // oldest first
  std::set<std::string> known_;
  bool changed_ = false;
};

}  // namespace quillet::trust
