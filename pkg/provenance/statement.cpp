/*
 * Turns provenance bytes into an envelope, the envelope's payload into a statement, and the
 * statement into the few values the checks compare. The fieldsOf overloads tie JSON names to
 * members for json::decode. There are two ways to a statement: decodeStatement works from an
 * envelope, while decodeStatementForChecks takes payload bytes already decoded, keeps only what
 * the checks read and limits the memory spent. The readers taking an envelope decode it on each
 * call and pass on to those taking a statement, where the rules for tags, branches and digests
 * live.
 */
#include "pkg/provenance/statement.h"

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/fold.h"
#include "pkg/provenance/errors/sentinels.h"

namespace quillet {

using json::field;

std::vector<json::Field> fieldsOf(DsseSignature& s) { return {field("keyid", s.keyid), field("sig", s.sig)}; }

std::vector<json::Field> fieldsOf(DsseEnvelope& e) {
  return {field("payloadType", e.payloadType), field("payload", e.payload), field("signatures", e.signatures)};
}

// The checks read the first subject's digest and the run environment; every
// other field is decoded only to see that it decodes (json::unread).
std::vector<json::Field> fieldsOf(DecodedStatement& s) {
  // `subject` and `predicate` are not marked unread because wanted values lie inside them; their
  // own lists mark the rest. A new check that reads a marked field must first remove its mark, or
  // it finds the field empty after decodeStatementForChecks.
  return {json::unread(field("_type", s.type)), json::unread(field("predicateType", s.predicateType)),
          field("subject", s.subject), field("predicate", s.predicate)};
}
std::vector<json::Field> fieldsOf(DecodedStatement::Subject& s) {
  return {json::unread(field("name", s.name)), field("digest", s.digest)};
}
std::vector<json::Field> fieldsOf(DecodedStatement::ConfigSource& s) {
  return {field("uri", s.uri), field("digest", s.digest), field("entryPoint", s.entryPoint)};
}
std::vector<json::Field> fieldsOf(DecodedStatement::Invocation& s) {
  return {json::unread(field("configSource", s.configSource)), json::unread(field("parameters", s.parameters)),
          field("environment", s.environment)};
}
std::vector<json::Field> fieldsOf(DecodedStatement::Completeness& s) {
  return {field("parameters", s.parameters), field("environment", s.environment), field("materials", s.materials)};
}
std::vector<json::Field> fieldsOf(DecodedStatement::Metadata& s) {
  return {field("buildInvocationID", s.buildInvocationID), field("buildStartedOn", s.buildStartedOn),
          field("buildFinishedOn", s.buildFinishedOn), field("completeness", s.completeness),
          field("reproducible", s.reproducible)};
}
std::vector<json::Field> fieldsOf(DecodedStatement::Material& s) {
  return {field("uri", s.uri), field("digest", s.digest)};
}
std::vector<json::Field> fieldsOf(DecodedStatement::Builder& s) { return {field("id", s.id)}; }
// Only the invocation is kept, since it leads to the environment that the ref readers use.
std::vector<json::Field> fieldsOf(DecodedStatement::Predicate& s) {
  return {json::unread(field("builder", s.builder)),   json::unread(field("buildType", s.buildType)),
          field("invocation", s.invocation),           json::unread(field("buildConfig", s.buildConfig)),
          json::unread(field("metadata", s.metadata)), json::unread(field("materials", s.materials))};
}

namespace {

Error payloadError(std::string_view detail) { return errorf("%w: %s", ErrorInvalidDssePayload, detail); }

// What the values a verification keeps from a statement may cost: a quarter of the
// payload's size plus 16 MiB, charged per value (its texts are not charged:
// together they are never longer than the payload). The records made from
// those values cost about as much again, so a statement of many tiny values
// is refused as undecodable instead of taking many times its size; a real
// one keeps a few dozen values.
json::MemoryBudget statementBudget(ByteView payload) {
  // A 4 MiB payload may cost 1 MiB + 16 MiB = 17 MiB; the constant leaves room for small payloads.
  return json::MemoryBudget::forValues(payload.size() / 4 + (16u << 20));
}

// The environment object of a decoded statement, or "parameters type".
Result<const json::Value*> environmentOf(const DecodedStatement& st) {
  // The pointer returned refers into `st`, which must outlive its use.
  const json::Value& env = st.predicate.invocation.environment;
  if (!env.is_object()) return fail(payloadError("parameters type"));
  return &env;
}

// Reads "github_ref_type" and hands the environment to `onTag` or
// `onBranch`; any other type is "unknown ref type VALUE".
template <class OnTag, class OnBranch>
Result<std::string> byRefType(const DecodedStatement& st, OnTag onTag, OnBranch onBranch) {
  auto environment = environmentOf(st);
  if (!environment) return fail(environment.error());
  auto refType = getAsString(**environment, "github_ref_type");
  if (!refType) return refType;
  // Compared exactly, letter case included: "Tag" is an unknown ref type, not a tag.
  if (*refType == "tag") return onTag(**environment);
  if (*refType == "branch") return onBranch(**environment);
  return fail(errorf("%w: %s %s", ErrorInvalidDssePayload, "unknown ref type", *refType));
}

}  // namespace

Result<DsseEnvelope> EnvelopeViewingBytes(ByteView bytes) {
  DsseEnvelope env;
  if (auto s = json::decode(asText(bytes), env); !s) return fail(s.error());
  // Exactly 64 signatures still pass. An absent or null list passes here too, as there is nothing
  // to count.
  if (env.signatures && env.signatures->size() > kMaxEnvelopeSignatures) {
    return fail(
        errorf("cannot decode JSON array into field signatures: more than %d signatures", kMaxEnvelopeSignatures));
  }
  return env;
}

Result<DsseEnvelope> EnvelopeFromBytes(ByteView bytes) {
  auto env = EnvelopeViewingBytes(bytes);
  // Gives the payload its own storage, so the envelope no longer depends on `bytes`.
  if (env) env->payload.own();
  return env;
}

Result<Bytes> decodePayload(const DsseEnvelope& env) {
  auto bytes = base64::decode(env.payload);
  // The decoder's own reason is dropped, and callers see one fixed detail under the sentinel.
  if (!bytes) return fail(payloadError("decoding payload"));
  return bytes;
}

Result<DecodedStatement> decodeStatement(const DsseEnvelope& env) {
  auto bytes = decodePayload(env);
  if (!bytes) return fail(bytes.error());
  DecodedStatement st;
  if (auto s = json::decode(asText(*bytes), st); !s) return fail(payloadError("unmarshalling json"));
  return st;
}

Result<DecodedStatement> decodeStatementForChecks(ByteView payload) {
  DecodedStatement st;
  // Going over the budget is reported just like broken JSON, so the error does not tell the two
  // apart.
  if (auto s = json::decode(asText(payload), st, json::Keep::kRead, statementBudget(payload)); !s) {
    return fail(payloadError("unmarshalling json"));
  }
  return st;
}

Result<std::string> getSha256Digest(const DecodedStatement& st) {
  // Guards front() below, which must not be called on an empty list. Later subjects are not looked
  // at, even when the first has no "sha256".
  if (st.subject.empty()) return fail(payloadError("no subjects"));
  const DigestSet& digest = st.subject.front().digest;
  const auto it = digest.find("sha256");
  if (it == digest.end()) return fail(payloadError("no sha256 subject digest"));
  return it->second;
}

Result<std::string> getSha256Digest(const DsseEnvelope& env) {
  auto st = decodeStatement(env);
  if (!st) return fail(st.error());
  return getSha256Digest(*st);
}

Status VerifyProvenance(const DecodedStatement& st, std::string_view expectedHash) {
  auto digest = getSha256Digest(st);
  if (!digest) return fail(digest.error());
  // Hex digits may come in either case, so "AB12" matches "ab12".
  if (equalFold(*digest, expectedHash)) return {};
  return fail(errorf("expected hash '%s', got '%s': %w", expectedHash, *digest, errorMismatchHash));
}

Status VerifyProvenance(const DsseEnvelope& env, std::string_view expectedHash) {
  auto st = decodeStatement(env);
  if (!st) return fail(st.error());
  return VerifyProvenance(*st, expectedHash);
}

Result<std::string> getAsString(const nlohmann::ordered_json& object, std::string_view key) {
  // A value that is not an object gives the same error as a missing key.
  const auto it = object.is_object() ? object.find(key) : object.end();
  if (it == object.end()) return fail(payloadError(sprintf("environment type for %s", key)));
  // Numbers, booleans and null are refused rather than turned into text.
  if (!it->is_string()) return fail(payloadError("environment type string"));
  return it->get<std::string>();
}

Result<std::string> getBaseRef(const nlohmann::ordered_json& environment) {
  auto baseRef = getAsString(environment, "github_base_ref");
  // Returns both an error and a non-empty ref. Only a key that is present but empty goes on, so a
  // missing "github_base_ref" is an error and not a reason to try the event.
  if (!baseRef || !baseRef->empty()) return baseRef;
  auto event = getAsString(environment, "github_event_name");
  if (!event) return event;
  // Other events succeed with an empty branch, which VerifyBranch then reports as a mismatch.
  if (*event != "push") return std::string();
  // getAsString has succeeded on `environment` by now, so it is known to be an object.
  const auto payload = environment.find("github_event_payload");
  if (payload == environment.end()) return fail(payloadError("parameters type event payload"));
  if (!payload->is_object()) return fail(payloadError("parameters type payload"));
  // With an empty "github_base_ref" and a "push" event whose "base_ref" is "refs/heads/main", the
  // result is "refs/heads/main". A null "base_ref" fails as not being a string.
  return getAsString(*payload, "base_ref");
}

// Looks at "github_ref" only for a tag build; a branch build succeeds with empty text, so callers
// must not take success to mean that a tag exists.
Result<std::string> getTag(const DecodedStatement& st) {
  return byRefType(
      st, [](const json::Value& e) { return getAsString(e, "github_ref"); },
      [](const json::Value&) -> Result<std::string> { return std::string(); });
}

// Mirrors getTag, but a tag build's "github_ref" names the tag, so its branch has to come from
// getBaseRef.
Result<std::string> getBranch(const DecodedStatement& st) {
  return byRefType(
      st, [](const json::Value& e) { return getBaseRef(e); },
      [](const json::Value& e) { return getAsString(e, "github_ref"); });
}

Result<std::string> getTag(const DsseEnvelope& env) {
  auto st = decodeStatement(env);
  if (!st) return fail(st.error());
  // The result is a string of its own, so it outlives the statement decoded here.
  return getTag(*st);
}

Result<std::string> getBranch(const DsseEnvelope& env) {
  auto st = decodeStatement(env);
  if (!st) return fail(st.error());
  return getBranch(*st);
}

}  // namespace quillet
