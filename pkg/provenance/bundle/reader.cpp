/*
 * Turns a recognised JSON document into a Bundle, checking structure and encodings but no
 * signatures. readBundle passes one Structure through the envelope, certificate, entry and
 * timestamp readers in turn. That object remembers the first fault, after which its reads yield
 * empty values, so the helpers can fill their outputs without testing each member. The price is
 * that an empty result may mean either absence or a fault: readBundle therefore asks `ok()` after
 * each stage, before it interprets what is missing.
 */
#include "pkg/provenance/bundle/reader.h"

#include <charconv>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/exact_json.h"
#include "pkg/provenance/signature.h"

namespace quillet::bundle {
namespace {

using Json = json::Value;

std::string_view phrase(json::Want want) {
  switch (want) {
    case json::Want::kObject:
      return "not an object";
    case json::Want::kArray:
    case json::Want::kStrings:
      return "not an array";
    case json::Want::kString:
    case json::Want::kStringItems:
      return "not a string";
    default:
      return "not of the kind wanted";
  }
}

// "bundle: verificationMaterial.certificate: not an object".
Error wordBundle(const json::Mismatch& m) {
  // An empty key means the fault lies with the value at `where` itself, such as an array item, so
  // nothing is joined to the path.
  const std::string path = m.key.empty() ? std::string(m.where) : json::ExactReader::join(m.where, m.key);
  return errorf("%s: %s: %s", m.prefix, path, phrase(m.want));
}

// A null member counts as absent here; Structure::member applies the same rule to the integers and
// bytes that bypass the exact reader.
constexpr json::Format kBundleFormat{.word = wordBundle, .nullIsAbsent = true};

// Most certificates a chain, and hashes an inclusion proof, may hold.
constexpr size_t kMaxChainCertificates = 10;
// Enough for any tree size the reader accepts: sizes stay below 2^63, and an inclusion path in
// such a tree has at most 63 hashes.
constexpr size_t kMaxProofHashes = 64;
constexpr size_t kMaxTimestamps = 16;

// The exact reader with the bundle's two encodings beside it: 64-bit
// integers as decimal texts, bytes as base64 texts. Keeps the first fault
// only; reads after it give empty values.
class Structure {
 public:
  // Null stands for an absent member as well as for a fault, so a caller that must tell them apart
  // asks `ok()` afterwards.
  const Json* object(const Json& obj, std::string_view key, std::string_view where) {
    return ok() ? r_.object(obj, key, where) : nullptr;
  }
  const Json* array(const Json& obj, std::string_view key, std::string_view where) {
    return ok() ? r_.array(obj, key, where) : nullptr;
  }
  bool isObject(const Json& v, std::string_view where) { return ok() && r_.object(v, where); }

  std::string text(const Json& obj, std::string_view key, std::string_view where) {
    std::optional<std::string> out;
    if (ok()) r_.text(obj, key, where, out);
    return out.value_or("");
  }

  // Absent or null gives 0 without a fault. The text "12" gives 12, while "", "12x" and
  // "9223372036854775808" are faults: from_chars must succeed and consume the whole text.
  std::int64_t integer(const Json& obj, std::string_view key, std::string_view where) {
    const Json* v = member(obj, key);
    if (v == nullptr) return 0;
    std::int64_t n = 0;
    bool read = false;
    if (v->is_string()) {
      const std::string& s = v->get_ref<const std::string&>();
      const char* end = s.data() + s.size();
      const auto [ptr, ec] = std::from_chars(s.data(), end, n);
      read = ec == std::errc() && ptr == end && !s.empty() && s.front() != '+';
    } else if (v->is_number_integer() && !v->is_number_unsigned()) {
      n = v->get<std::int64_t>();
      read = true;
    } else if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) {
      // The bound tested first keeps this cast from wrapping; a larger JSON number leaves `read`
      // false and is faulted below.
      n = static_cast<std::int64_t>(v->get<std::uint64_t>());
      read = true;
    }
    if (!read) return fault(where, key, "not a 64-bit integer"), 0;
    // Negatives are refused for every integer member, which lets later code convert sizes and
    // indexes to unsigned without changing them.
    if (n < 0) return fault(where, key, "negative"), 0;
    return n;
  }

  // Standard base64, else URL-safe, padded.
  Bytes bytes(const Json& obj, std::string_view key, std::string_view where) {
    const Json* v = member(obj, key);
    if (v == nullptr) return {};
    if (!v->is_string()) return fault(where, key, "not a string"), Bytes{};
    return decodeBytes(v->get_ref<const std::string&>(), where, key);
  }
  Bytes decodeBytes(const std::string& text, std::string_view where, std::string_view key) {
    auto b = decodeBundleBytes(text);
    if (!b) return fault(where, key, b.error().message()), Bytes{};
    return std::move(*b);
  }

  void fault(std::string_view where, std::string_view key, std::string_view reason) {
    const std::string path = key.empty() ? std::string(where) : json::ExactReader::join(where, key);
    // `ok()` covers the exact reader's fault too, so whichever source fails first keeps its
    // message.
    if (ok()) fault_ = errorf("bundle: %s: %s", path, reason);
  }
  void fault(Error e) {
    if (ok()) fault_ = std::move(e);
  }

  bool ok() const { return r_.ok() && !fault_; }
  Status status() const {
    // At most one of the two sources holds a fault, since neither is used once the other has
    // failed; the order of these lines hides nothing.
    if (fault_) return fail(*fault_);
    return r_.status();
  }

 private:
  // A member that is present and not null.
  const Json* member(const Json& obj, std::string_view key) const {
    if (!ok()) return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
  }

  json::ExactReader r_{"bundle", kBundleFormat};
  std::optional<Error> fault_;
};

// The items of the array member `key` (none when absent), each read by
// `item` at "WHERE.KEY[i]", at most `max` of them.
template <class F>
void eachItem(Structure& s, const Json& obj, std::string_view key, std::string_view where, size_t max, F item) {
  const Json* items = s.array(obj, key, where);
  if (items == nullptr) return;
  const std::string path = json::ExactReader::join(where, key);
  // The limit is tested before any item is read, so an oversized array costs no decoding. Exactly
  // `max` items pass: 10 certificates are read, 11 are a fault.
  if (items->size() > max) return s.fault(where, key, sprintf("more than %d items", max));
  for (size_t i = 0; i < items->size() && s.ok(); ++i) item((*items)[i], sprintf("%s[%d]", path, i));
}

void readEnvelope(Structure& s, const Json& doc, DsseEnvelope& env) {
  const Json* e = s.object(doc, "dsseEnvelope", "");
  if (e == nullptr) return;
  env.payloadType = s.text(*e, "payloadType", "dsseEnvelope");
  std::string payload = s.text(*e, "payload", "dsseEnvelope");
  (void)s.decodeBytes(payload, "dsseEnvelope", "payload");  // checked here, decoded by the checks
  env.payload = json::Text(std::move(payload));
  // Set even when the bundle lists no signatures, so the envelope then holds an empty list rather
  // than none.
  env.signatures.emplace();
  eachItem(s, *e, "signatures", "dsseEnvelope", kMaxEnvelopeSignatures, [&](const Json& item, const std::string& at) {
    if (!s.isObject(item, at)) return;
    DsseSignature sig;
    sig.keyid = s.text(item, "keyid", at);
    sig.sig = s.text(item, "sig", at);
    (void)s.decodeBytes(sig.sig, at, "sig");  // checked here, decoded by the checks
    env.signatures->push_back(std::move(sig));
  });
}

Result<crypto::Certificate> certificateAt(Structure& s, const Json& holder, std::string_view where) {
  const Bytes der = s.bytes(holder, "rawBytes", where);
  // This error is only a placeholder: the real fault is already in `s`, and callers drop the one
  // returned here.
  if (!s.ok()) return fail(Error("unread"));
  // A missing rawBytes is no fault to Structure, so it arrives here as empty bytes and the
  // certificate parser decides.
  auto cert = crypto::Certificate::fromDer(der);
  if (!cert) s.fault(errorf("bundle: %s: %w", json::ExactReader::join(where, "rawBytes"), cert.error()));
  return cert;
}

// The signing certificate and the intermediates after it; none when the
// bundle holds a certificate of neither form.
std::optional<crypto::Certificate> readCertificates(Structure& s, const Json& material,
                                                    std::vector<crypto::Certificate>& intermediates) {
  const char* m = "verificationMaterial";
  int forms = 0;
  // Keys are counted before any is read, so a bundle naming two forms is refused rather than one
  // being preferred. A lone publicKey passes this count, yields no certificate below, and ends as
  // readBundle's "no signing certificate".
  for (const char* key : {"certificate", "x509CertificateChain", "publicKey"}) forms += material.contains(key) ? 1 : 0;
  if (forms > 1) {
    s.fault(Error("bundle: verificationMaterial: more than one of certificate, x509CertificateChain, publicKey"));
    return std::nullopt;
  }
  if (const Json* single = s.object(material, "certificate", m)) {
    auto cert = certificateAt(s, *single, "verificationMaterial.certificate");
    if (cert) return std::move(*cert);
    return std::nullopt;
  }
  std::vector<crypto::Certificate> chain;
  if (const Json* holder = s.object(material, "x509CertificateChain", m)) {
    eachItem(s, *holder, "certificates", "verificationMaterial.x509CertificateChain", kMaxChainCertificates,
             [&](const Json& item, const std::string& at) {
               if (!s.isObject(item, at)) return;
               if (auto cert = certificateAt(s, item, at)) chain.push_back(std::move(*cert));
             });
  }
  if (chain.empty()) return std::nullopt;
  // For a chain A, B, C this copies B and C, then A is moved out as the signing certificate. The
  // empty test above makes `begin() + 1` valid. After a fault the chain may be partial, which is
  // why readBundle tests `s.ok()` before using the result.
  intermediates.assign(chain.begin() + 1, chain.end());
  return std::move(chain.front());
}

void readProof(Structure& s, const Json& p, const std::string& at, InclusionProof& proof) {
  proof.logIndex = s.integer(p, "logIndex", at);
  proof.rootHash = s.bytes(p, "rootHash", at);
  proof.treeSize = s.integer(p, "treeSize", at);
  eachItem(s, p, "hashes", at, kMaxProofHashes, [&](const Json& item, const std::string& itemAt) {
    // `itemAt` already names the item, as in "...hashes[2]", hence the empty key.
    if (!item.is_string()) return s.fault(itemAt, "", "not a string");
    proof.hashes.push_back(s.decodeBytes(item.get_ref<const std::string&>(), itemAt, ""));
  });
  if (const Json* checkpoint = s.object(p, "checkpoint", at)) {
    // A checkpoint object without an envelope still sets the optional, to an empty text, so
    // checkInclusion goes on to parse it instead of treating it as absent.
    proof.checkpoint = s.text(*checkpoint, "envelope", at + ".checkpoint");
  }
}

void readEntry(Structure& s, const Json& e, const std::string& at, Entry& entry) {
  if (!s.isObject(e, at)) return;
  entry.logIndex = s.integer(e, "logIndex", at);
  if (const Json* logId = s.object(e, "logId", at)) entry.logKeyId = s.bytes(*logId, "keyId", at + ".logId");
  if (const Json* kv = s.object(e, "kindVersion", at)) {
    entry.kind = s.text(*kv, "kind", at + ".kindVersion");
    entry.version = s.text(*kv, "version", at + ".kindVersion");
  }
  entry.integratedTime = s.integer(e, "integratedTime", at);
  if (const Json* promise = s.object(e, "inclusionPromise", at)) {
    Bytes set = s.bytes(*promise, "signedEntryTimestamp", at + ".inclusionPromise");
    // An empty timestamp is stored as none, so verifiedEntryTime answers "no signed entry
    // timestamp" rather than trying to verify nothing.
    if (!set.empty()) entry.signedEntryTimestamp = std::move(set);
  }
  if (const Json* p = s.object(e, "inclusionProof", at))
    readProof(s, *p, at + ".inclusionProof", entry.inclusionProof.emplace());
  // Both forms are kept because the proofs cover different ones; re-encoding `body` could differ
  // from a text given in the URL-safe alphabet.
  entry.canonicalizedBody = s.text(e, "canonicalizedBody", at);
  entry.body = s.decodeBytes(entry.canonicalizedBody, at, "canonicalizedBody");
}

void readTimestamps(Structure& s, const Json& material, std::vector<Bytes>& out) {
  const char* m = "verificationMaterial";
  const Json* data = s.object(material, "timestampVerificationData", m);
  // Timestamps are optional: without this member the list stays empty and no fault is raised.
  if (data == nullptr) return;
  eachItem(s, *data, "rfc3161Timestamps", "verificationMaterial.timestampVerificationData", kMaxTimestamps,
           [&](const Json& item, const std::string& at) {
             if (!s.isObject(item, at)) return;
             out.push_back(s.bytes(item, "signedTimestamp", at));
           });
}

}  // namespace

Result<Bytes> decodeBundleBytes(std::string_view text) {
  // The two alphabets differ in two characters only, so a text using neither is settled by this
  // first attempt.
  if (auto b = base64::decode(text)) return b;
  if (auto b = base64::decode(text, base64::Alphabet::kUrlSafe)) return b;
  return fail("not base64");
}

Result<Bundle> readBundle(const Recognised& recognised) {
  const Json& doc = recognised.document;
  Structure s;

  const bool dsse = doc.contains("dsseEnvelope") && !doc.at("dsseEnvelope").is_null();
  const bool message = doc.contains("messageSignature") && !doc.at("messageSignature").is_null();
  // A messageSignature beside an envelope is refused as well, so the content is never ambiguous; a
  // null member counts as absent.
  if (!dsse || message) return fail("bundle holds no DSSE envelope");
  DsseEnvelope envelope;
  readEnvelope(s, doc, envelope);
  if (!s.ok()) return fail(s.status().error());

  static const Json kEmpty = Json::object();
  const Json* material = s.object(doc, "verificationMaterial", "");
  if (!s.ok()) return fail(s.status().error());
  // Missing material is read as an empty object, so it ends in the "no signing certificate" error
  // below. `kEmpty` is static, which keeps the pointer valid for the later stages.
  if (material == nullptr) material = &kEmpty;

  std::vector<crypto::Certificate> intermediates;
  auto cert = readCertificates(s, *material, intermediates);
  // Must come before the test of `cert`: a malformed certificate also leaves it empty, and would
  // otherwise be reported as missing.
  if (!s.ok()) return fail(s.status().error());
  if (!cert) return fail("bundle holds no signing certificate");

  std::vector<Entry> entries;
  // Each entry is appended first and filled in place. A fault can leave a half-read one at the
  // end, but the test below returns before the list is used.
  eachItem(s, *material, "tlogEntries", "verificationMaterial", kMaxEntriesTried,
           [&](const Json& item, const std::string& at) { readEntry(s, item, at, entries.emplace_back()); });
  if (!s.ok()) return fail(s.status().error());
  if (entries.empty()) return fail("bundle: verificationMaterial.tlogEntries: no entry");
  std::vector<Bytes> timestamps;
  readTimestamps(s, *material, timestamps);
  if (!s.ok()) return fail(s.status().error());
  return Bundle{recognised.version,       std::move(envelope), std::move(*cert),
                std::move(intermediates), std::move(entries),  std::move(timestamps)};
}

}  // namespace quillet::bundle
