// Key and certificate makers for tests: a code-signing CA shaped like the
// production one (self-signed root, intermediate with path length 0 and the
// code-signing usage), leaf certificates carrying the workflow extensions, a
// URI name and embedded signed certificate timestamps (SCTs) from a test
// Certificate Transparency log, and PEM helpers.
//
// Everything is made fresh in memory; nothing is read from or written to disk.
// Failures inside the makers abort the test (they are bugs in the test).
//
// Typical use:
//   auto ca = testpki::TestCa::make();
//   auto ct = testpki::CtLog::make();
//   testpki::LeafSpec spec;                  // workflow defaults, see below
//   spec.scts = {{.log = &ct}};
//   auto leaf = ca.issue(spec);              // leaf.cert, leaf.key, leaf.pem()
//   trust::CertificateRoots roots = ca.roots();
//   trust::TrustedCtLogKeys ctKeys = ct.trusted();
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/certificate.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/crypto/ssl.h"
#include "pkg/provenance/trust/loaders.h"

namespace quillet::testpki {

// A private key (copies share it).
using Key = std::shared_ptr<EVP_PKEY>;

// Fresh keys. `curveNid` e.g. NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1.
Key makeEcKey(int curveNid = NID_X9_62_prime256v1);
Key makeRsaKey(int bits = 2048);
Key makeEd25519Key();

// The public half: DER SubjectPublicKeyInfo, PEM "PUBLIC KEY", or as quillet's type.
Bytes publicKeyDer(const Key& key);
std::string publicKeyPem(const Key& key);
// The private key as PEM "PRIVATE KEY" (PKCS #8, unencrypted).
std::string privateKeyPem(const Key& key);
crypto::PublicKey publicKeyOf(const Key& key);
// The public half as "PEM" or "DER", in the "SubjectPublicKeyInfo" or the
// "type-specific" structure (PKCS #1 for RSA).
std::string encodePublicKey(const Key& key, const char* format, const char* structure);

// Signs `message` the way quillet's SignatureVerifier checks it: ECDSA
// (ASN.1 DER over SHA-256), RSA PKCS #1 v1.5 with SHA-256, Ed25519 (pure).
Bytes signMessage(const Key& key, ByteView message);

// PEM "CERTIFICATE" text of one certificate, or of several in order.
std::string certPem(const crypto::Certificate& cert);
std::string certsPem(const std::vector<crypto::Certificate>& certs);

// Default times (Unix seconds): the CA is valid over [kCaNotBefore,
// kCaNotAfter]; a leaf by default over [kLeafNotBefore, kLeafNotBefore + 600].
inline constexpr std::int64_t kCaNotBefore = 1600000000;    // 2020-09-13
inline constexpr std::int64_t kCaNotAfter = 2200000000;     // 2039-09-17
inline constexpr std::int64_t kLeafNotBefore = 1700000000;  // 2023-11-14

// A test Certificate Transparency log: an ECDSA P-256 key whose log ID is the
// SHA-256 of its DER SubjectPublicKeyInfo.
struct CtLog {
  Key key;
  static CtLog make();
  Bytes logId() const;
  std::string publicPem() const;
  // This log's key as the CT key set quillet loads (status active by default).
  trust::TrustedCtLogKeys trusted(trust::KeyStatus status = trust::KeyStatus::kActive) const;
};

// One embedded SCT to put into a leaf.
struct SctSpec {
  const CtLog* log = nullptr;
  // Milliseconds since the epoch; 0 means the leaf's NotBefore.
  std::uint64_t timestampMs = 0;
  Bytes extensions{};             // the SCT's own extensions field
  bool corruptSignature = false;  // flip a bit of the signature after signing
  // Sign over the issuer key hash of this certificate's key instead of the
  // real issuer's (for "wrong issuer" cases); null: the real issuer.
  const crypto::Certificate* hashIssuer = nullptr;
};

// The raw extension values a workflow certificate carries, in this order:
// 1.3.6.1.4.1.57264.1.1 issuer, .1.2 trigger, .1.3 commit, .1.5 repository.
std::vector<std::pair<std::string, std::string>> workflowExtensions(
    std::string_view issuer = "https://token.actions.githubusercontent.com", std::string_view trigger = "push",
    std::string_view commit = "4b825dc642cb6eb9a060e54bf8d69288fbee4904", std::string_view repository = "octo/app");

// "https://github.com/" + path, e.g. workflowUri(
//   "torvane/brackenforge/.github/workflows/builder_go_vesk3.yml@refs/tags/v1.2.3").
std::string workflowUri(std::string_view path);

struct LeafSpec {
  // URI subject alternative names, in order (none: no SAN extension unless
  // `emails` has some).
  std::vector<std::string> uris = {
      workflowUri("torvane/brackenforge/.github/workflows/builder_go_vesk3.yml@refs/tags/v1.2.3")};
  std::vector<std::string> emails{};
  // DNS subject alternative names, after the e-mail addresses (a TLS server's).
  std::vector<std::string> dnsNames{};
  // Extra extensions as (dotted OID, raw value bytes), added in this order
  // after the standard ones; the value is not DER-wrapped.
  std::vector<std::pair<std::string, std::string>> extensions = workflowExtensions();
  std::int64_t notBefore = kLeafNotBefore;
  std::int64_t notAfter = kLeafNotBefore + 600;
  // Extended key usage in OpenSSL's config form ("codeSigning",
  // "serverAuth", "anyExtendedKeyUsage", comma-separated); empty: none.
  std::string extendedKeyUsage = "codeSigning";
  // Embedded SCTs; the SCT list extension is added last. None: no list.
  std::vector<SctSpec> scts{};
  // The subject's key; null: a fresh ECDSA P-256 key.
  Key subjectKey{};
};

struct IssuedLeaf {
  crypto::Certificate cert;
  Key key;  // the leaf's private key
  std::string pem() const { return certPem(cert); }
};

// A CA: a self-signed root and, unless made without one, an intermediate
// (path length 0, extended key usage code signing) that issues the leaves.
class TestCa {
 public:
  struct Options {
    std::string name = "quillet-test";
    std::int64_t notBefore = kCaNotBefore;
    std::int64_t notAfter = kCaNotAfter;
    bool withIntermediate = true;
  };
  static TestCa make(const Options& options);
  static TestCa make() { return make(Options{}); }

  const crypto::Certificate& root() const { return root_; }
  // Fails the test when the CA was made without an intermediate.
  const crypto::Certificate& intermediate() const;
  bool hasIntermediate() const { return intermediate_.has_value(); }

  // Issued by the intermediate (or by the root when there is none).
  IssuedLeaf issue(const LeafSpec& spec) const;
  // Issued by the root directly, whether or not there is an intermediate.
  IssuedLeaf issueFromRoot(const LeafSpec& spec) const;

  // A second self-signed root with the root's subject name and key but its
  // own serial number and validity.
  crypto::Certificate rootTwin(std::int64_t notBefore = kCaNotBefore, std::int64_t notAfter = kCaNotAfter) const;

  // {roots: [root], intermediates: [intermediate]} (no intermediate: empty).
  trust::CertificateRoots roots() const;

 private:
  TestCa(crypto::Certificate root, Key rootKey) : root_(std::move(root)), rootKey_(std::move(rootKey)) {}
  crypto::Certificate root_;
  Key rootKey_;
  std::optional<crypto::Certificate> intermediate_;
  Key intermediateKey_;
  std::string name_;
};

// --- DSSE envelopes and log entry bodies ---

struct EnvelopeSignature {
  Key key;                 // signs the DSSE pre-authentication encoding
  std::string keyid = "";  // written as the signature's "keyid"
};

// A DSSE envelope as JSON text: "payloadType", "payload" (standard base64 of
// `payload`) and one signature per signer, each over
// "DSSEv1 <len> <type> <len> <payload>".
std::string envelopeJson(std::string_view payloadType, std::string_view payload,
                         const std::vector<EnvelopeSignature>& signers);

// The body of a log entry of kind "intoto": standard base64 of the proposed
// entry {"apiVersion", "kind": "intoto", "spec": {"content": {"envelope",
// "hash", "payloadHash"}, "publicKey": base64(publicKeyPem)}}: "hash" the
// SHA-256 of the envelope text, "payloadHash" that of its decoded payload
// (of the envelope text when it has none). An empty `envelope` leaves the
// member out.
std::string intotoEntryBody(std::string_view publicKeyPem, std::string_view envelope,
                            std::string_view apiVersion = "0.0.1");

}  // namespace quillet::testpki
