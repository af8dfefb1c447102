// The log's signed tree head text: what parses is a well-formed note, and
// its signature check fails cleanly.
#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/tlog/signed_tree_head.h"

using namespace quillet;
using fuzz::require;

namespace {

// Parsed once, on the first call, and reused by later runs. The PEM text must stay parseable,
// since the result is dereferenced directly.
const crypto::PublicKey& someKey() {
  static const crypto::PublicKey key = *crypto::PublicKey::fromPem(
      "-----BEGIN PUBLIC KEY-----\n"
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEfE+OlFyQjrfNpkypJB8vjaEXamf+\n"
      "qQk0dU4SZiMP+7jt5sn7Jl4UCy15dg69r328upu1Vyn5NGapp3vRAbRVEQ==\n"
      "-----END PUBLIC KEY-----\n");
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::textOf(data, size);
  auto head = tlog::parseSignedTreeHead(text);
  if (!head) return 0;
  require(!head->origin.empty(), "a tree head names its origin");
  require(!head->signatures.empty(), "a tree head carries a signature");
  // The note text keeps its final newline and is an exact prefix of the input, so the signature
  // check below works on the bytes as they came, not on a normalised copy.
  require(head->noteText.ends_with('\n') && text.starts_with(head->noteText), "the note text is the input's head");
  (void)tlog::verifyNoteSignatures(*head, someKey());
  return 0;
}
