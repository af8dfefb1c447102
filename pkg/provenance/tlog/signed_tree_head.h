// The log's signed tree head: a checkpoint in signed-note form.
//
// Text form, every line ended by "\n":
//   <origin>                 any non-empty text
//   <tree size>              decimal, unsigned 64-bit
//   <root hash>              standard base64 with padding
//   [other lines...]         up to the first empty line; not read
//   <empty line>
//   — <name> <base64(4-byte key hint || signature)>   one or more lines
// The note text (what is signed) is everything before the last "\n\n" plus
// the first of those two newlines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::tlog {

struct NoteSignature {
  std::string signerName;
  std::uint32_t keyHint = 0;  // big-endian first 4 bytes of the decoded line
  Bytes signature;
};

struct SignedTreeHead {
  std::string origin;
  std::uint64_t treeSize = 0;
  Bytes rootHash;
  std::vector<std::string> otherContent;
  std::string noteText;                   // exactly as signed, ending with "\n"
  std::vector<NoteSignature> signatures;  // in text order
};

// Signature lines a head may carry; each one costs a signature check.
inline constexpr size_t kMaxSignatureLines = 64;

// Parses a signed tree head. Errors, each wrapped as
// "unmarshalling signed note: %w":
//   "malformed note" (no blank line, nothing after the last one, or no
//   final newline), "parsing signature: %w", "decoding signature: %w",
//   "signature is too small", "no signatures found in input",
//   "too many signatures: more than 64" (kMaxSignatureLines; the lines
//   after the 64th are not read);
// and, each wrapped as "unmarshalling checkpoint: %w":
//   "invalid checkpoint - too few newlines", "invalid checkpoint - empty
//   ecosystem", "invalid checkpoint - size invalid: %w", "invalid checkpoint
//   - invalid hash: %w".
Result<SignedTreeHead> parseSignedTreeHead(std::string_view text);

// True when the head carries at least one signature and every one of them is
// an ASN.1 DER ECDSA signature by `key` over SHA-256 of the note text. Names
// and key hints are not looked at.
bool verifyNoteSignatures(const SignedTreeHead& head, const crypto::PublicKey& key);

}  // namespace quillet::tlog
