/*
 * Splits a signed note into its signed text and signature lines, reads the checkpoint fields from
 * the text, and checks signatures over it. The parsers work on views into the caller's buffer,
 * while parseSignedTreeHead returns copies, so the result may outlive the input. Parsing says
 * nothing about who signed: a caller has to pass the head to verifyNoteSignatures before relying
 * on its size or root. That check hashes the kept note text, so those bytes must stay exactly as
 * parsed.
 */
#include "pkg/provenance/tlog/signed_tree_head.h"

#include <algorithm>
#include <charconv>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/crypto/digest.h"

namespace quillet::tlog {
namespace {

constexpr std::string_view kEmDash = "\u2014";

struct Note {
  // A view into the parsed input, valid only while that buffer lives.
  std::string_view text;
  std::vector<NoteSignature> signatures;
};

bool hasBlank(std::string_view s) { return s.find_first_of(" \t\r\n") != std::string_view::npos; }

Result<NoteSignature> parseSignatureLine(std::string_view line) {
  const Error malformed("want an em dash, a name and a base64 signature, separated by spaces");
  if (!line.starts_with(kEmDash) || line.substr(kEmDash.size(), 1) != " ") {
    return fail(errorf("parsing signature: %w", malformed));
  }
  line.remove_prefix(kEmDash.size() + 1);
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return fail(errorf("parsing signature: %w", malformed));
  const std::string_view name = line.substr(0, space);
  const std::string_view encoded = line.substr(space + 1);
  // The split is at the first space, so a surplus field ends up in the second part: "log AAAA
  // BBBB" gives "AAAA BBBB", which the blank test refuses.
  if (name.empty() || encoded.empty() || hasBlank(name) || hasBlank(encoded)) {
    return fail(errorf("parsing signature: %w", malformed));
  }
  auto decoded = base64::decode(encoded);
  if (!decoded) return fail(errorf("decoding signature: %w", decoded.error()));
  // Four bytes of key hint plus at least one byte of signature.
  if (decoded->size() < 5) return fail("signature is too small");
  NoteSignature sig;
  sig.signerName = std::string(name);
  // Bytes 01 02 03 04 give the hint 0x01020304.
  for (size_t i = 0; i < 4; ++i) sig.keyHint = (sig.keyHint << 8) | (*decoded)[i];
  sig.signature.assign(decoded->begin() + 4, decoded->end());
  return sig;
}

Result<Note> parseNote(std::string_view text) {
  // Searching from the end lets the signed text hold blank lines of its own.
  const size_t blank = text.rfind("\n\n");
  if (blank == std::string_view::npos || blank + 2 == text.size() || !text.ends_with('\n')) {
    return fail("malformed note");
  }
  // For "a\n\nb\n" the separator is found at 1: the text is "a\n", with its newline, and the
  // signature part is "b\n".
  Note note{text.substr(0, blank + 1), {}};
  std::string_view rest = text.substr(blank + 2);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');  // found: the text ends with a newline
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Tested before the line is parsed, so surplus lines cost no decoding.
    if (note.signatures.size() == kMaxSignatureLines) {
      return fail(errorf("too many signatures: more than %d", kMaxSignatureLines));
    }
    auto sig = parseSignatureLine(line);
    if (!sig) return fail(sig.error());
    note.signatures.push_back(std::move(*sig));
  }
  if (note.signatures.empty()) return fail("no signatures found in input");
  return note;
}

Result<std::uint64_t> parseSize(std::string_view s) {
  // Checking digits first keeps bad syntax apart from overflow: "12x" is invalid syntax, while
  // 18446744073709551616 (2^64) is out of range. Leading zeros are accepted.
  const bool digits = !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return fail(errorf("parsing \"%s\": invalid syntax", s));
  std::uint64_t v = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
    return fail(errorf("parsing \"%s\": value out of range", s));
  }
  return v;
}

Status parseCheckpoint(std::string_view noteText, SignedTreeHead& head) {
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    const size_t nl = noteText.find('\n', start);
    pieces.push_back(noteText.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // The text ends in a newline, so the split leaves an empty last piece: origin, size and root
  // alone already make four.
  if (pieces.size() < 4) return fail("invalid checkpoint - too few newlines");
  if (pieces[0].empty()) return fail("invalid checkpoint - empty ecosystem");
  auto size = parseSize(pieces[1]);
  if (!size) return fail(errorf("invalid checkpoint - size invalid: %w", size.error()));
  // The decoded length is not checked at this point.
  auto root = base64::decode(pieces[2]);
  if (!root) return fail(errorf("invalid checkpoint - invalid hash: %w", root.error()));
  head.origin = std::string(pieces[0]);
  head.treeSize = *size;
  head.rootHash = std::move(*root);
  for (size_t i = 3; i < pieces.size() && !pieces[i].empty(); ++i) {
    head.otherContent.emplace_back(pieces[i]);
  }
  return {};
}

}  // namespace

Result<SignedTreeHead> parseSignedTreeHead(std::string_view text) {
  auto note = parseNote(text);
  if (!note) return fail(errorf("unmarshalling signed note: %w", note.error()));
  SignedTreeHead head;
  if (auto st = parseCheckpoint(note->text, head); !st) {
    return fail(errorf("unmarshalling checkpoint: %w", st.error()));
  }
  head.noteText = std::string(note->text);
  head.signatures = std::move(note->signatures);
  return head;
}

bool verifyNoteSignatures(const SignedTreeHead& head, const crypto::PublicKey& key) {
  // all_of is true for an empty range, so without this test an unsigned head would pass.
  if (head.signatures.empty()) return false;
  const auto digest = crypto::sha256(asBytes(head.noteText));
  return std::ranges::all_of(head.signatures, [&](const NoteSignature& sig) {
    return crypto::verifyEcdsaDigest(key, digest, sig.signature).has_value();
  });
}

}  // namespace quillet::tlog
