#include "pkg/provenance/extract_cert.h"

#include <optional>
#include <string>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/json_rules.h"
#include "pkg/provenance/dsse.h"
#include "pkg/provenance/statement.h"

namespace quillet {
namespace {

constexpr size_t kMaxCertificates = 10;

using Json = json::Value;

// A member that must be text when present and not null.
Result<std::optional<std::string>> optionalText(const Json& object, const char* key, const char* where) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(errorf("%s: %s is not a string", where, key));
  return std::optional<std::string>(it->get<std::string>());
}

Status checkHash(const Json& content, const char* key) {
  const auto it = content.find(key);
  if (it == content.end() || it->is_null()) return {};
  const std::string where = std::string("intoto entry: ") + key;
  if (!it->is_object()) return fail(errorf("%s is not an object", where));
  auto algorithm = optionalText(*it, "algorithm", where.c_str());
  if (!algorithm) return fail(algorithm.error());
  if (!*algorithm || **algorithm != "sha256") return fail(errorf("%s: algorithm must be sha256", where));
  auto value = optionalText(*it, "value", where.c_str());
  if (!value) return fail(value.error());
  if (!*value) return fail(errorf("%s: value is required", where));
  return {};
}

// The key of the entry's "publicKey" PEM text: its first certificate's, or a
// "PUBLIC KEY" block's.
Result<crypto::PublicKey> entryKey(std::string_view pem, const Result<std::vector<crypto::Certificate>>& certs) {
  if (certs && !certs->empty()) return certs->front().publicKey();
  if (pem.find("-----BEGIN PUBLIC KEY-----") != std::string_view::npos) {
    if (auto key = crypto::PublicKey::fromPem(pem)) return key;
  }
  return fail("intoto entry: publicKey holds neither a public key nor up to ten certificates");
}

}  // namespace

Result<crypto::Certificate> extractCert(const tlog::LogEntry& entry) {
  if (!entry.body.is_string()) return fail("log entry body is not a JSON string");
  auto raw = base64::decode(entry.body.get_ref<const std::string&>());
  if (!raw) return fail(errorf("decoding the log entry body: %w", raw.error()));
  auto parsed = json::parse(asText(*raw));
  if (!parsed) return fail(errorf("log entry body: %w", parsed.error()));
  const Json& doc = *parsed;
  if (!doc.is_object()) return fail("log entry body is not a JSON object");

  auto kind = optionalText(doc, "kind", "proposed entry");
  if (!kind) return fail(kind.error());
  if (!*kind || (*kind)->empty()) return fail("proposed entry: kind is required");
  auto version = optionalText(doc, "apiVersion", "proposed entry");
  if (!version) return fail(version.error());
  if (**kind == "hashedrekord") return fail("unexpected tlog entry type");
  if (**kind != "intoto") return fail(errorf("proposed entry: unknown kind %s", **kind));
  if (!*version || **version != "0.0.1") return fail("unexpected tlog entry type");

  // The "intoto" 0.0.1 schema.
  const auto spec = doc.find("spec");
  if (spec == doc.end() || !spec->is_object()) return fail("intoto entry: spec is required");
  const auto content = spec->find("content");
  if (content == spec->end() || !content->is_object()) return fail("intoto entry: content is required");
  auto envelope = optionalText(*content, "envelope", "intoto entry");
  if (!envelope) return fail(envelope.error());
  for (const char* key : {"hash", "payloadHash"}) {
    if (auto st = checkHash(*content, key); !st) return fail(st.error());
  }
  auto publicKey = optionalText(*spec, "publicKey", "intoto entry");
  if (!publicKey) return fail(publicKey.error());
  if (!*publicKey) return fail("intoto entry: publicKey is required");
  auto pemBytes = base64::decode(**publicKey);
  if (!pemBytes) return fail(errorf("intoto entry: decoding publicKey: %w", pemBytes.error()));
  const std::string_view pem = asText(*pemBytes);
  const auto certs = crypto::Certificate::allFromPem(pem, kMaxCertificates);

  auto key = entryKey(pem, certs);
  if (!key) return fail(key.error());
  if (*envelope && !(*envelope)->empty()) {
    auto env = EnvelopeFromBytes(asBytes(**envelope));
    if (!env) return fail(errorf("intoto entry: envelope: %w", env.error()));
    auto verifier = crypto::SignatureVerifier::forKey(*key);
    if (!verifier) return fail(verifier.error());
    if (auto st = verifyDsseSignatures(*env, *verifier, KeyIdMatching::kTryEverySignature); !st) {
      return fail(errorf("intoto entry: envelope: %w", st.error()));
    }
  }

  if (!certs) return fail(certs.error());
  if (certs->size() != 1) return fail("unexpected number of cert pem tlog entry");
  return certs->front();
}

}  // namespace quillet
