// The texts derived from outside input that signatures are searched by: an
// envelope's canonical text (even input byte), and a public key's SSH key ID
// (odd: the rest is a PEM or DER key).
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/crypto/ssh_key_id.h"
#include "pkg/provenance/dsse.h"

using namespace quillet;
using fuzz::require;
using internal::canonicalEnvelopeText;

namespace {

void checkEnvelopeText(ByteView input) {
  auto env = EnvelopeFromBytes(input);
  if (!env) return;
  auto text = canonicalEnvelopeText(*env);
  require(text.has_value(), "every envelope has a canonical text");
  auto again = canonicalEnvelopeText(*env);
  require(again.has_value() && *again == *text, "the canonical text is the same each time");
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) {
    // Control characters are written raw and other bytes unchanged, which a
    // JSON reader may refuse.
    require(std::any_of(
                text->begin(), text->end(),
                [](char c) { return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80; }),
            "a canonical text of plain characters is JSON");
    return;
  }
  require(doc.is_object() && doc.size() == 3, "the canonical text has exactly three members");
  require(doc["payload"] == env->payload && doc["payloadType"] == env->payloadType,
          "the canonical text keeps payload and type");
  require(doc["signatures"].is_null() == !env->signatures.has_value(), "absent signatures are written as null");
}

void checkSshKeyId(ByteView input) {
  for (auto key : {crypto::PublicKey::fromPem(asText(input)), crypto::PublicKey::fromDer(input)}) {
    if (!key) continue;
    const auto wire = crypto::sshWireEncoding(*key);
    const std::string id = crypto::sshKeyId(*key);
    require(id.empty() == !wire.has_value(), "a key has an SSH key ID exactly when it has an SSH form");
    if (!wire) continue;
    require(id.size() == 50 && id.starts_with("SHA256:"), "an SSH key ID is SHA256: and 43 base64 digits");
    require(wire->size() >= 4, "an SSH form starts with its algorithm name's length");
    const size_t nameLength =
        (size_t{(*wire)[0]} << 24) | (size_t{(*wire)[1]} << 16) | (size_t{(*wire)[2]} << 8) | (*wire)[3];
    require(nameLength > 0 && nameLength <= wire->size() - 4, "the algorithm name fits the SSH form");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ByteView rest(data + 1, size - 1);
  if (data[0] & 1) {
    checkSshKeyId(rest);
  } else {
    checkEnvelopeText(rest);
  }
  return 0;
}
