// The provenance envelope (DSSE) and the in-toto statement inside it, with
// the subject check and the readers of the CI run environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/errors/error.h"

namespace quillet {

struct DsseSignature {
  std::string keyid;
  std::string sig;
};

struct DsseEnvelope {
  std::string payloadType;
  std::string payload;  // standard base64 of the statement
  // std::nullopt when the list was absent or null (written back as null).
  std::optional<std::vector<DsseSignature>> signatures;
};

// Parses a whole provenance file. Errors are the JSON reader's own.
Result<DsseEnvelope> EnvelopeFromBytes(ByteView bytes);

// The statement's first subject's "sha256" digest must equal `expectedHash`,
// ignoring letter case. Errors: ErrorInvalidDssePayload ("%w: %s"), or
// "expected hash '%s', got '%s': %w" with errorMismatchHash.
Status VerifyProvenance(const DsseEnvelope& env, std::string_view expectedHash);

// The first subject's SHA-256 digest as recorded.
Result<std::string> getSha256Digest(const DsseEnvelope& env);
// The recorded tag ref; empty for a branch build.
Result<std::string> getTag(const DsseEnvelope& env);
// The recorded branch ref; may be empty for a tag build.
Result<std::string> getBranch(const DsseEnvelope& env);
// Lookups beneath getTag/getBranch over a JSON object.
Result<std::string> getAsString(const nlohmann::ordered_json& object, std::string_view key);
Result<std::string> getBaseRef(const nlohmann::ordered_json& environment);

}  // namespace quillet
