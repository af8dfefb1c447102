// The provenance envelope (DSSE) and the in-toto statement inside it, with
// the subject check and the readers of the CI run environment.
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/codec/json_rules.h"
#include "pkg/provenance/errors/error.h"

namespace quillet {

struct DsseSignature {
  std::string keyid;
  std::string sig;
};

struct DsseEnvelope {
  std::string payloadType;
  // Standard base64 of the statement; may view the provenance file
  // (EnvelopeViewingBytes).
  json::Text payload;
  // std::nullopt when the list was absent or null (written back as null).
  std::optional<std::vector<DsseSignature>> signatures;
};

std::vector<json::Field> fieldsOf(DsseSignature& s);
std::vector<json::Field> fieldsOf(DsseEnvelope& e);

// Signatures an envelope may carry; each one may cost a signature check.
inline constexpr size_t kMaxEnvelopeSignatures = 64;

// Parses a whole provenance file by the JSON decoding rules (json_rules.h).
// "{}" and "null" give an empty envelope. Errors are the JSON reader's own,
// and "cannot decode JSON array into field signatures: more than 64
// signatures" (kMaxEnvelopeSignatures); no sentinel is involved.
Result<DsseEnvelope> EnvelopeFromBytes(ByteView bytes);

// EnvelopeFromBytes, except that a long payload stays a view into `bytes`
// (json::Text), which must outlive the envelope and its copies: the
// provenance file's buffer, read once per run.
Result<DsseEnvelope> EnvelopeViewingBytes(ByteView bytes);

// Algorithm name to digest text, e.g. "sha256" to 64 hex digits.
using DigestSet = std::map<std::string, std::string>;

// The in-toto statement carried by the envelope's payload. Every field is
// decoded (and must have the right JSON kind) whether or not it is read.
struct DecodedStatement {
  struct Subject {
    std::string name;
    DigestSet digest;
  };
  struct ConfigSource {
    std::string uri;
    DigestSet digest;
    std::string entryPoint;
  };
  struct Invocation {
    ConfigSource configSource;
    json::Tree parameters;   // any JSON value
    json::Tree environment;  // the CI run's context; an object for the ref readers
  };
  struct Completeness {
    bool parameters = false;
    bool environment = false;
    bool materials = false;
  };
  struct Metadata {
    std::string buildInvocationID;
    std::optional<json::DateTime> buildStartedOn;
    std::optional<json::DateTime> buildFinishedOn;
    Completeness completeness;
    bool reproducible = false;
  };
  struct Material {
    std::string uri;
    DigestSet digest;
  };
  struct Builder {
    std::string id;
  };
  struct Predicate {
    Builder builder;
    std::string buildType;
    Invocation invocation;
    json::Tree buildConfig;  // any JSON value
    Metadata metadata;
    std::vector<Material> materials;
  };

  std::string type;  // "_type"
  std::string predicateType;
  std::vector<Subject> subject;
  Predicate predicate;
};

std::vector<json::Field> fieldsOf(DecodedStatement& s);
std::vector<json::Field> fieldsOf(DecodedStatement::Subject& s);
std::vector<json::Field> fieldsOf(DecodedStatement::ConfigSource& s);
std::vector<json::Field> fieldsOf(DecodedStatement::Invocation& s);
std::vector<json::Field> fieldsOf(DecodedStatement::Completeness& s);
std::vector<json::Field> fieldsOf(DecodedStatement::Metadata& s);
std::vector<json::Field> fieldsOf(DecodedStatement::Material& s);
std::vector<json::Field> fieldsOf(DecodedStatement::Builder& s);
std::vector<json::Field> fieldsOf(DecodedStatement::Predicate& s);

// The payload's bytes: strict padded standard base64, CR and LF skipped.
// Error: "%w: decoding payload" with ErrorInvalidDssePayload.
Result<Bytes> decodePayload(const DsseEnvelope& env);

// Decodes the envelope's payload afresh: strict padded standard base64 (CR
// and LF skipped), then the JSON decoding rules. Errors wrap
// ErrorInvalidDssePayload: "%w: decoding payload" or "%w: unmarshalling json".
Result<DecodedStatement> decodeStatement(const DsseEnvelope& env);

// Decodes a payload's bytes by the JSON decoding rules, for the checks below
// that take a decoded statement: the fields no check reads (json::unread)
// are decoded only to see that they decode, and stay empty. The same inputs
// fail as with decodeStatement, and besides them a statement whose kept
// values would cost more than a quarter of its size plus 16 MiB (thousands
// of subjects or environment members in a few bytes each): memory stays
// within about twice the payload plus a constant. Error: "%w: unmarshalling
// json" with ErrorInvalidDssePayload.
Result<DecodedStatement> decodeStatementForChecks(ByteView payload);

// The statement's first subject's "sha256" digest must equal `expectedHash`,
// ignoring letter case. Errors: ErrorInvalidDssePayload ("%w: %s"), or
// "expected hash '%s', got '%s': %w" with errorMismatchHash.
Status VerifyProvenance(const DsseEnvelope& env, std::string_view expectedHash);
Status VerifyProvenance(const DecodedStatement& st, std::string_view expectedHash);

// The readers below fail with errors that wrap ErrorInvalidDssePayload in
// the form "%w: DETAIL"; the details are named with each. Those taking an
// envelope decode its payload afresh (decodeStatement) and then do what
// those taking a decoded statement do.

// The first subject's "sha256" digest as recorded (possibly empty). Details:
// those of decodeStatement, "no subjects", "no sha256 subject digest".
Result<std::string> getSha256Digest(const DsseEnvelope& env);
Result<std::string> getSha256Digest(const DecodedStatement& st);
// The recorded tag ref ("github_ref" of a tag build); empty for a branch
// build. Details: those of decodeStatement, "parameters type" (environment
// not an object), those of getAsString, and "unknown ref type VALUE".
Result<std::string> getTag(const DsseEnvelope& env);
Result<std::string> getTag(const DecodedStatement& st);
// The recorded branch ref: "github_ref" of a branch build, getBaseRef of a
// tag build (may be empty). Details as for getTag plus those of getBaseRef.
Result<std::string> getBranch(const DsseEnvelope& env);
Result<std::string> getBranch(const DecodedStatement& st);
// The text at `key` of a JSON object. Details: "environment type for KEY"
// when absent, "environment type string" when not a JSON string.
Result<std::string> getAsString(const nlohmann::ordered_json& object, std::string_view key);
// The branch of a tag build: a non-empty "github_base_ref", else for a
// "push" event the event payload's "base_ref", else empty. Details: those
// of getAsString, "parameters type event payload" (no event payload),
// "parameters type payload" (event payload not an object).
Result<std::string> getBaseRef(const nlohmann::ordered_json& environment);

}  // namespace quillet
