/*
 * Checks that the body a log recorded for an entry describes the same signed envelope and
 * certificate as the bundle. checkEntryBody parses the body, compares its kind and version with
 * the entry's, picks the matching check from a table and decodes the bundle's side once into
 * Expected. That check compares digests, signatures and certificates as decoded bytes, not as
 * text. One Reader goes through all the steps and remembers shape errors, so its ok() has to be
 * tested before anything it read is dereferenced. Shape errors are returned from the Reader, while
 * well-formed content that disagrees is reported through mismatch.
 */
#include "pkg/provenance/bundle/entry_body.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/exact_json.h"
#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/codec/json_rules.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/dsse.h"

namespace quillet::bundle {
namespace {

using Json = json::Value;
using Reader = json::ExactReader;

constexpr const char* kPrefix = "log entry body";

// Signatures are compared as sorted lists; the order a body lists them in
// carries no meaning. Ordered through string views: g++ 12 sees an
// impossible memcmp bound in the inlined vector comparison.
void sortBytes(std::vector<Bytes>& list) {
  // Sorting keeps duplicates, so the later comparison is also one of counts: a signature listed
  // twice doesn't equal the same signature listed once.
  std::ranges::sort(list, {},
                    [](const Bytes& b) { return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()); });
}

// What one entry is checked against: the bundle's envelope and certificate,
// with the envelope's payload digest and signatures decoded once.
struct Expected {
  // Only a reference, so the bundle has to outlive this object; checkEntryBody uses it within a
  // single call.
  const Bundle& bundle;
  crypto::Sha256Digest payloadDigest;
  std::vector<Bytes> signatures;  // decoded, sorted

  static Result<Expected> of(const Bundle& bundle) {
    auto payload = decodeBundleBytes(bundle.envelope.payload);
    if (!payload) return fail(errorf("decoding the envelope payload: %w", payload.error()));
    // The signature list is dereferenced without a test, so the bundle's envelope must carry one.
    auto sigs = decodedSignatures(*bundle.envelope.signatures);
    if (!sigs) return fail(sigs.error());
    return Expected{bundle, crypto::sha256(*payload), std::move(*sigs)};
  }

  // Also used on the envelope text logged by "intoto" 0.0.1, so both sides are decoded and sorted
  // the same way before they are compared.
  static Result<std::vector<Bytes>> decodedSignatures(const std::vector<DsseSignature>& sigs) {
    std::vector<Bytes> out;
    for (const DsseSignature& s : sigs) {
      auto b = decodeBundleBytes(s.sig);
      if (!b) return fail(errorf("decoding an envelope signature: %w", b.error()));
      out.push_back(std::move(*b));
    }
    sortBytes(out);
    return out;
  }
};

Status mismatch(std::string_view what) { return fail(errorf("%s: %s", kPrefix, what)); }

// {"algorithm": "sha256", "value": HEX} equal to the payload's digest.
Status checkPayloadHash(Reader& r, const Json& holder, std::string_view where, const Expected& want) {
  const Json* hash = r.object(holder, "payloadHash", where, json::Need::kRequired);
  std::optional<std::string> algorithm, value;
  if (hash != nullptr) {
    const std::string at = Reader::join(where, "payloadHash");
    r.text(*hash, "algorithm", at, algorithm, json::Need::kRequired);
    r.text(*hash, "value", at, value, json::Need::kRequired);
  }
  // Past this point both optionals hold a value: a missing required field leaves the reader not
  // ok. The same pattern of reading first and testing once recurs in the checks below.
  if (!r.ok()) return r.status();
  auto digest = hex::decode(*value);
  // The test of `digest` has to come before the comparison that dereferences it. The algorithm
  // name is matched exactly, so "SHA256" is refused.
  if (*algorithm != "sha256" || !digest || !std::ranges::equal(*digest, want.payloadDigest)) {
    return mismatch("payloadHash is not the SHA-256 of the envelope's payload");
  }
  return {};
}

// Base64 of PEM text holding exactly the bundle's certificate: its one
// block has the certificate's bytes (parsed already, as the bundle's).
Status checkCertificateText(std::string_view base64Pem, std::string_view what, const Expected& want) {
  const auto pem = base64::decode(base64Pem);
  // A failed base64 decoding is carried on as a failed block list, so the one test below covers
  // both. There the size is tested before front(), which needs a non-empty list.
  const auto blocks = pem ? crypto::Certificate::allDerFromPem(asText(*pem), 1) : fail(pem.error());
  if (!blocks || blocks->size() != 1 || blocks->front() != want.bundle.certificate.der()) {
    return mismatch(sprintf("%s is not the bundle's certificate", what));
  }
  return {};
}

// Takes the list by value because it sorts it; the envelope's list was sorted when Expected was
// built.
Status checkSignatures(std::vector<Bytes> logged, const Expected& want) {
  sortBytes(logged);
  if (logged != want.signatures) return mismatch("signatures are not the envelope's");
  return {};
}

// Each item of the logged `sigs` (at `path`): its signature under `sigKey`,
// read into bytes by `decode`, and its certificate under `verifierKey`, which
// must be the bundle's; together the signatures must be the envelope's.
template <class Decode>
Status checkLoggedSignatures(Reader& r, const Json& sigs, std::string_view path, const char* sigKey,
                             const char* verifierKey, Decode decode, const Expected& want) {
  std::vector<Bytes> logged;
  // An empty list skips the loop and leaves `logged` empty, which then matches only an envelope
  // without signatures.
  for (size_t i = 0; i < sigs.size(); ++i) {
    const std::string at = sprintf("%s.%d", path, i);
    std::optional<std::string> signature, verifier;
    if (r.object(sigs[i], at)) {
      r.text(sigs[i], sigKey, at, signature, json::Need::kRequired);
      r.text(sigs[i], verifierKey, at, verifier, json::Need::kRequired);
    }
    if (!r.ok()) return r.status();
    auto bytes = decode(*signature);
    // A signature that can't be decoded can't equal one of the envelope's, so it gets the same
    // message as a differing one.
    if (!bytes) return mismatch("signatures are not the envelope's");
    logged.push_back(std::move(*bytes));
    // Checked for each item, so one entry naming another certificate fails the whole body, even
    // when all the signatures match.
    if (auto st = checkCertificateText(*verifier, verifierKey, want); !st) return st;
  }
  return checkSignatures(std::move(logged), want);
}

// "dsse" 0.0.1: {"spec": {"payloadHash", "signatures": [{"signature", "verifier"}]}}.
Status checkDsse(Reader& r, const Json& spec, const Expected& want) {
  if (auto st = checkPayloadHash(r, spec, "spec", want); !st) return st;
  const Json* sigs = r.array(spec, "signatures", "spec", json::Need::kRequired);
  if (!r.ok()) return r.status();
  return checkLoggedSignatures(
      r, *sigs, "spec.signatures", "signature", "verifier",
      [](const std::string& signature) { return base64::decode(signature); }, want);
}

// "intoto" 0.0.2: {"spec": {"content": {"payloadHash", "envelope": {"payloadType",
// "signatures": [{"sig": base64(sig text), "publicKey": base64(PEM)}]}}}}.
Status checkIntoto002(Reader& r, const Json& spec, const Expected& want) {
  const Json* content = r.object(spec, "content", "spec", json::Need::kRequired);
  if (!r.ok()) return r.status();
  if (auto st = checkPayloadHash(r, *content, "spec.content", want); !st) return st;
  const Json* env = r.object(*content, "envelope", "spec.content", json::Need::kRequired);
  std::optional<std::string> payloadType;
  if (env != nullptr) r.text(*env, "payloadType", "spec.content.envelope", payloadType, json::Need::kRequired);
  // A missing envelope passes on as null, so that the single test below reports it before
  // `payloadType` or `sigs` is dereferenced.
  const Json* sigs =
      env == nullptr ? nullptr : r.array(*env, "signatures", "spec.content.envelope", json::Need::kRequired);
  if (!r.ok()) return r.status();
  if (*payloadType != want.bundle.envelope.payloadType) return mismatch("payloadType is not the envelope's");
  // Each signature is logged as base64 of its own base64 text.
  return checkLoggedSignatures(
      r, *sigs, "spec.content.envelope.signatures", "sig", "publicKey",
      [](const std::string& sig) -> Result<Bytes> {
        // Two layers come off here: the bytes "hi" have the signature text "aGk=", which is logged
        // as "YUdrPQ==". The first decoding gives back "aGk=", the second "hi".
        const auto sigText = base64::decode(sig);
        if (!sigText) return fail(sigText.error());
        return base64::decode(asText(*sigText));
      },
      want);
}

// "intoto" 0.0.1: {"spec": {"content": {"envelope": TEXT, "payloadHash"},
// "publicKey": base64(PEM)}}.
Status checkIntoto001(Reader& r, const Json& spec, const Expected& want) {
  const Json* content = r.object(spec, "content", "spec", json::Need::kRequired);
  if (!r.ok()) return r.status();
  if (auto st = checkPayloadHash(r, *content, "spec.content", want); !st) return st;
  std::optional<std::string> envelope, publicKey;
  // Read without kRequired, unlike the public key, so its absence is no shape error.
  r.text(*content, "envelope", "spec.content", envelope);
  r.text(spec, "publicKey", "spec", publicKey, json::Need::kRequired);
  if (!r.ok()) return r.status();
  // Without envelope text there are no logged signatures to compare, and the entry is tied to the
  // bundle by the payload hash above and the certificate below.
  if (envelope && !envelope->empty()) {
    const DsseEnvelope& ours = want.bundle.envelope;
    auto logged = EnvelopeFromBytes(asBytes(*envelope));
    if (!logged || logged->payloadType != ours.payloadType) return mismatch("envelope is not the bundle's");
    const auto payload = decodeBundleBytes(logged->payload);
    // A logged envelope without a signature list counts as having none, which differs from a
    // bundle with at least one.
    auto sigs = Expected::decodedSignatures(logged->signatures.value_or(std::vector<DsseSignature>{}));
    if (!payload || !std::ranges::equal(crypto::sha256(*payload), want.payloadDigest) || !sigs ||
        *sigs != want.signatures) {
      return mismatch("envelope is not the bundle's");
    }
  }
  return checkCertificateText(*publicKey, "publicKey", want);
}

// {"algorithm": "SHA2_256", "digest": BASE64} at `key` of `holder`; gives the digest.
Result<Bytes> readDigest(Reader& r, const Json& holder, std::string_view key, std::string_view where) {
  // Fails in two ways that callers must tell apart. A shape error leaves the reader not ok, and
  // callers return that error first. A wrong algorithm or bad base64 leaves the reader ok and
  // gives "unread", which callers replace with their own mismatch message.
  const Json* hash = r.object(holder, key, where, json::Need::kRequired);
  std::optional<std::string> algorithm, digest;
  if (hash != nullptr) {
    const std::string at = Reader::join(where, key);
    r.text(*hash, "algorithm", at, algorithm, json::Need::kRequired);
    r.text(*hash, "digest", at, digest, json::Need::kRequired);
  }
  if (!r.ok()) return fail(r.status().error());
  auto bytes = base64::decode(*digest);
  if (*algorithm != "SHA2_256" || !bytes) return fail(Error("unread"));
  return std::move(*bytes);
}

// A logged signature {"content": BASE64, "verifier": {"x509Certificate":
// {"rawBytes": BASE64}}}: gives the signature after checking that the
// verifier is the bundle's certificate.
Result<Bytes> readSignature(Reader& r, const Json& sig, const std::string& at, const Expected& want) {
  std::optional<std::string> content, rawBytes;
  const Json* verifier = nullptr;
  const Json* cert = nullptr;
  if (r.object(sig, at)) {
    r.text(sig, "content", at, content, json::Need::kRequired);
    verifier = r.object(sig, "verifier", at, json::Need::kRequired);
  }
  // The certificate and its bytes are not marked as required. A verifier of another form therefore
  // leaves `rawBytes` empty and ends as a certificate mismatch below, not as a shape error.
  if (verifier != nullptr) cert = r.object(*verifier, "x509Certificate", Reader::join(at, "verifier"));
  if (cert != nullptr) r.text(*cert, "rawBytes", Reader::join(at, "verifier.x509Certificate"), rawBytes);
  if (!r.ok()) return fail(r.status().error());
  const auto der = rawBytes ? base64::decode(*rawBytes) : fail(Error("none"));
  if (!der || *der != want.bundle.certificate.der())
    return fail(mismatch("verifier is not the bundle's certificate").error());
  auto bytes = base64::decode(*content);
  if (!bytes) return fail(mismatch("signatures are not the envelope's").error());
  return std::move(*bytes);
}

// "hashedrekord" 0.0.2 over a DSSE envelope: {"spec": {"hashedRekordV002":
// {"data": {"algorithm", "digest"}, "signature": {"content", "verifier"}}}},
// the digest SHA-256 of the envelope's PAE, the one signature the envelope's.
Status checkHashedRekord002(Reader& r, const Json& spec, const Expected& want) {
  // This body has room for a single signature, so an envelope with none or several is refused
  // before anything is read.
  if (want.signatures.size() != 1) return mismatch("a hashedrekord entry records an envelope of exactly one signature");
  const Json* v = r.object(spec, "hashedRekordV002", "spec", json::Need::kRequired);
  if (!r.ok()) return r.status();
  const std::string at = "spec.hashedRekordV002";
  auto digest = readDigest(r, *v, "data", at);
  // Must come before `digest` is judged, or a malformed body would be reported as a wrong digest.
  if (!r.ok()) return r.status();
  // DSSE's PAE covers the payload type as well as the payload, so this one digest binds both and
  // no separate type comparison is needed.
  auto pae = envelopePae(want.bundle.envelope);
  if (!pae) return fail(pae.error());
  if (!digest || !std::ranges::equal(*digest, crypto::sha256(*pae))) {
    return mismatch("data is not the SHA-256 of the envelope's PAE");
  }
  const Json* sig = r.object(*v, "signature", at, json::Need::kRequired);
  if (!r.ok()) return r.status();
  auto logged = readSignature(r, *sig, at + ".signature", want);
  if (!logged) return fail(logged.error());
  return checkSignatures({std::move(*logged)}, want);
}

// "dsse" 0.0.2: {"spec": {"dsseV002": {"payloadHash": {"algorithm",
// "digest"}, "signatures": [{"content", "verifier"}]}}}.
Status checkDsse002(Reader& r, const Json& spec, const Expected& want) {
  const Json* v = r.object(spec, "dsseV002", "spec", json::Need::kRequired);
  if (!r.ok()) return r.status();
  const std::string at = "spec.dsseV002";
  auto digest = readDigest(r, *v, "payloadHash", at);
  if (!r.ok()) return r.status();
  if (!digest || !std::ranges::equal(*digest, want.payloadDigest)) {
    return mismatch("payloadHash is not the SHA-256 of the envelope's payload");
  }
  const Json* sigs = r.array(*v, "signatures", at, json::Need::kRequired);
  if (!r.ok()) return r.status();
  std::vector<Bytes> logged;
  for (size_t i = 0; i < sigs->size(); ++i) {
    // The path given to the reader names the item, such as "spec.dsseV002.signatures.0" for the
    // first.
    auto sig = readSignature(r, (*sigs)[i], sprintf("%s.signatures.%d", at, i), want);
    if (!sig) return fail(sig.error());
    logged.push_back(std::move(*sig));
  }
  return checkSignatures(std::move(logged), want);
}

// The kinds read, each with the check that binds its body to the bundle.
struct Kind {
  std::string_view kind;
  std::string_view version;
  // All checks share this signature so that the table can call them alike. They expect a `spec`
  // that has already been read as an object.
  Status (*check)(Reader& r, const Json& spec, const Expected& want);
};
// Matched on kind and version together, both exactly. Supporting another format takes a check
// function and a row here, and the array's size has to grow with it.
constexpr std::array<Kind, 5> kKinds = {{
    {"dsse", "0.0.1", &checkDsse},
    {"dsse", "0.0.2", &checkDsse002},
    {"hashedrekord", "0.0.2", &checkHashedRekord002},
    {"intoto", "0.0.1", &checkIntoto001},
    {"intoto", "0.0.2", &checkIntoto002},
}};

}  // namespace

Status checkEntryBody(const Entry& entry, const Bundle& bundle) {
  const std::string_view text = asText(entry.body);
  auto doc = json::parse(text, nullptr, json::MemoryBudget::forText(text.size(), 6, 64u << 10));
  if (!doc) return fail(errorf("%s: %w", kPrefix, doc.error()));
  Reader r(kPrefix);
  std::optional<std::string> kind, version;
  // The fields are read only if the document is an object; otherwise the reader's error is
  // returned below, before the optionals are used.
  if (r.object(*doc, "")) {
    r.text(*doc, "kind", "", kind, json::Need::kRequired);
    r.text(*doc, "apiVersion", "", version, json::Need::kRequired);
  }
  if (!r.ok()) return r.status();
  // The entry states its kind and version outside the body too. Requiring both to agree means the
  // check chosen below fits what the entry claims as well as what was logged.
  if (*kind != entry.kind || *version != entry.version) {
    return fail(
        errorf("kindVersion %s %s disagrees with the logged body's %s %s", entry.kind, entry.version, *kind, *version));
  }
  const auto known =
      std::ranges::find_if(kKinds, [&](const Kind& k) { return k.kind == *kind && k.version == *version; });
  if (known == kKinds.end()) return fail(errorf("unsupported tlog entry kind %s %s", *kind, *version));

  // Built only once the kind is known, so an unsupported entry is refused before the bundle's
  // payload and signatures are decoded.
  auto want = Expected::of(bundle);
  if (!want) return fail(want.error());
  const Json* spec = r.object(*doc, "spec", "", json::Need::kRequired);
  if (!r.ok()) return r.status();
  return known->check(r, *spec, *want);
}

}  // namespace quillet::bundle
