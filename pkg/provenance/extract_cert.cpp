/*
 * Unwraps a log entry layer by layer: the base64 body, the JSON inside it, the "intoto" members,
 * and last the base64 PEM text that holds the certificate. The first failure ends the walk, so the
 * order of the checks decides which message a caller sees. The envelope's signature is checked
 * with the key from the same entry, which ties the two together but says nothing of who holds the
 * key.
 */
#include "pkg/provenance/extract_cert.h"

#include <optional>
#include <string>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/exact_json.h"
#include "pkg/provenance/codec/json_rules.h"
#include "pkg/provenance/dsse.h"
#include "pkg/provenance/statement.h"

namespace quillet {
namespace {

// Higher than the one certificate finally accepted, so that a chain of, say, three still yields a
// key for the envelope check and is then refused by the count check with its own message.
constexpr size_t kMaxCertificates = 10;

using Json = json::Value;
using Reader = json::ExactReader;

// A proposed entry names the member after what holds it:
// "intoto entry: hash: algorithm is not a string".
Error wordProposedEntry(const json::Mismatch& m) {
  const std::string holder = m.where.empty() ? std::string(m.prefix) : sprintf("%s: %s", m.prefix, m.where);
  const std::string_view want = m.want == json::Want::kObject   ? "an object"
                                : m.want == json::Want::kString ? "a string"
                                                                : "of the kind wanted";
  // An empty key means the holder itself is of the wrong kind; otherwise the member is named after
  // it, as in "proposed entry: kind is not a string".
  if (m.key.empty()) return errorf("%s is not %s", holder, want);
  return errorf("%s: %s is not %s", holder, m.key, want);
}

// With nullIsAbsent a JSON null leaves the optional empty without an error, so the callers' own
// "is required" checks must catch it.
constexpr json::Format kProposedEntryFormat{.word = wordProposedEntry, .nullIsAbsent = true};

Reader entryReader(std::string prefix) { return Reader(std::move(prefix), kProposedEntryFormat); }

// A member that must be an object whatever it holds when present: absent,
// null or of another kind, it fails as required.
const Json* requiredObject(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it == obj.end() || !it->is_object() ? nullptr : &*it;
}

Status checkHash(const Json& content, const char* key) {
  Reader r = entryReader("intoto entry");
  const Json* hash = r.object(content, key, "");
  // Returning the reader's status instead of plain success lets a member of the wrong kind fail
  // here.
  if (hash == nullptr) return r.status();  // absent or null: nothing to check
  std::optional<std::string> algorithm, value;
  r.text(*hash, "algorithm", key, algorithm);
  if (!r.ok()) return r.status();
  // An empty optional is unequal to any text, so a missing algorithm fails with this message too.
  // The match is exact: "SHA256" is refused.
  if (algorithm != "sha256") return fail(errorf("intoto entry: %s: algorithm must be sha256", key));
  r.text(*hash, "value", key, value);
  if (!r.ok()) return r.status();
  if (!value) return fail(errorf("intoto entry: %s: value is required", key));
  return {};
}

// The key of the entry's "publicKey" PEM text: its first certificate's, or a
// "PUBLIC KEY" block's.
Result<crypto::PublicKey> entryKey(std::string_view pem, const Result<std::vector<crypto::Certificate>>& certs) {
  // A failed certificate parse is not yet an error here, since the text may hold a bare public
  // key. That key serves the envelope check only; extractCert still reports the certificate
  // failure afterwards.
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

  Reader top = entryReader("proposed entry");
  std::optional<std::string> kind, version;
  top.text(doc, "kind", "", kind);
  if (!top.ok()) return fail(top.status().error());
  if (!kind || kind->empty()) return fail("proposed entry: kind is required");
  top.text(doc, "apiVersion", "", version);
  if (!top.ok()) return fail(top.status().error());
  // Tested before the version, so a "hashedrekord" entry gives this message whatever its
  // apiVersion, while a kind not known at all is named in the next error.
  if (*kind == "hashedrekord") return fail("unexpected tlog entry type");
  if (*kind != "intoto") return fail(errorf("proposed entry: unknown kind %s", *kind));
  // The version is still optional here: absent or null, it compares unequal and ends in the same
  // error as "0.0.2" would.
  if (version != "0.0.1") return fail("unexpected tlog entry type");

  // The "intoto" 0.0.1 schema.
  const Json* spec = requiredObject(doc, "spec");
  if (spec == nullptr) return fail("intoto entry: spec is required");
  const Json* content = requiredObject(*spec, "content");
  if (content == nullptr) return fail("intoto entry: content is required");
  Reader r = entryReader("intoto entry");
  std::optional<std::string> envelope, publicKey;
  r.text(*content, "envelope", "", envelope);
  if (!r.ok()) return fail(r.status().error());
  for (const char* key : {"hash", "payloadHash"}) {
    if (auto st = checkHash(*content, key); !st) return fail(st.error());
  }
  r.text(*spec, "publicKey", "", publicKey);
  if (!r.ok()) return fail(r.status().error());
  if (!publicKey) return fail("intoto entry: publicKey is required");
  auto pemBytes = base64::decode(*publicKey);
  if (!pemBytes) return fail(errorf("intoto entry: decoding publicKey: %w", pemBytes.error()));
  // A view into pemBytes, which must stay alive and unchanged while pem is in use.
  const std::string_view pem = asText(*pemBytes);
  // The result is kept unchecked until the envelope has been verified, so a bad signature is
  // reported ahead of a certificate fault.
  const auto certs = crypto::Certificate::allFromPem(pem, kMaxCertificates);

  auto key = entryKey(pem, certs);
  if (!key) return fail(key.error());
  if (envelope && !envelope->empty()) {
    auto env = EnvelopeFromBytes(asBytes(*envelope));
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
