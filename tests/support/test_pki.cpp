/*
 * Builds keys, certificates, signed certificate timestamps, DSSE envelopes and log entry bodies
 * with OpenSSL, for tests that need sound or deliberately damaged input. TestCa::make creates a
 * root and, on request, an intermediate; issuing a leaf then fills in a new certificate, adds its
 * extensions, embeds timestamps signed by CtLog keys, signs it and parses the DER back. The order
 * matters: the timestamp list comes after the other extensions, and the final signature after
 * everything. A failed step ends the process through require, so callers have no error to handle.
 */
#include "tests/support/test_pki.h"

#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"

namespace quillet::testpki {
namespace {

// A maker that cannot do its job is a broken test: say why and stop.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test_pki: %s: %s\n", what, ssl::lastError("no OpenSSL error").c_str());
  std::abort();
}
// Unlike assert, this is a plain function, so a condition with side effects runs in each build.
// The calls below rely on that.
void require(bool ok, const char* what) {
  if (!ok) die(what);
}

// Takes over raw, which the Key later releases with EVP_PKEY_free. A null pointer, meaning that
// generation failed, aborts here.
Key share(EVP_PKEY* raw) {
  require(raw != nullptr, "key generation");
  return Key(raw, EVP_PKEY_free);
}

// Ed25519 does its own hashing, and OpenSSL accepts it only with a null digest. The other key
// types sign over SHA-256, whatever their size.
const EVP_MD* digestFor(const Key& key) {
  return EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
}

void setTime(ASN1_TIME* field, std::int64_t t) {
  require(ASN1_TIME_set(field, static_cast<time_t>(t)) != nullptr, "set time");
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE", and doubles as the
// failure message. X509_add_ext stores a copy, so the extension made here is freed here.
void addConfExt(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  require(ext != nullptr, value);
  require(X509_add_ext(cert, ext, -1) == 1, "add extension");
  X509_EXTENSION_free(ext);
}

// The bytes of value become the extension's content as they are, with no DER string type around
// them. The OID must be in dotted numbers, as the 1 given to OBJ_txt2obj rules out names.
void addRawExt(X509* cert, const std::string& oid, std::string_view value, bool critical) {
  ssl::Asn1Object obj(OBJ_txt2obj(oid.c_str(), 1));
  require(obj != nullptr, "extension OID");
  ssl::Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> data(ASN1_OCTET_STRING_new());
  require(data && ASN1_OCTET_STRING_set(data.get(), reinterpret_cast<const unsigned char*>(value.data()),
                                        static_cast<int>(value.size())) == 1,
          "extension value");
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), critical ? 1 : 0, data.get());
  require(ext != nullptr, "make extension");
  require(X509_add_ext(cert, ext, -1) == 1, "add extension");
  X509_EXTENSION_free(ext);
}

// Fills in all but the extensions and the signature. An empty subjectCn leaves the subject name
// empty, as issueLeaf wants; a null issuer makes the certificate name itself as issuer.
ssl::X509Ptr newCert(const std::string& subjectCn, X509_NAME* issuer, const Key& subjectKey, std::int64_t notBefore,
                     std::int64_t notAfter) {
  ssl::X509Ptr cert(X509_new());
  require(cert != nullptr, "X509_new");
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  require(X509_set_version(cert.get(), 2) == 1, "version");
  unsigned char serial[16];
  require(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the DER integer within 16 bytes: a first byte of 0xff becomes 0x7f,
  // where 0xff would need a zero byte before it to stay positive.
  serial[0] &= 0x7f;
  ssl::Owned<BIGNUM, BN_free> bn(BN_bin2bn(serial, sizeof serial, nullptr));
  require(bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (!subjectCn.empty()) {
    require(X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("quillet.test"), -1, -1, 0) == 1,
            "subject");
    require(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(subjectCn.c_str()), -1, -1, 0) == 1,
            "subject");
  }
  // This copies the name, so for a self-issued certificate the subject must already be complete.
  require(X509_set_issuer_name(cert.get(), issuer != nullptr ? issuer : subject) == 1, "issuer");
  setTime(X509_getm_notBefore(cert.get()), notBefore);
  setTime(X509_getm_notAfter(cert.get()), notAfter);
  require(X509_set_pubkey(cert.get(), subjectKey.get()) == 1, "pubkey");
  return cert;
}

void sign(X509* cert, const Key& key) { require(X509_sign(cert, key.get(), digestFor(key)) > 0, "X509_sign"); }

// Encodes the signed certificate and parses it again, so that tests hold an object made from DER
// rather than the one assembled here. OpenSSL allocates the buffer because der starts out null.
crypto::Certificate finish(X509* cert) {
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  require(len > 0, "i2d_X509");
  Bytes bytes(der, der + len);
  OPENSSL_free(der);
  auto parsed = crypto::Certificate::fromDer(bytes);
  require(parsed.has_value(), "re-parse certificate");
  return *parsed;
}

// With a null issuerCert this makes a self-signed root, for which issuerKey and subjectKey must be
// the same key. Otherwise issuerKey must belong to issuerCert, or the signature will not verify.
crypto::Certificate makeCaCert(const std::string& cn, X509* issuerCert, const Key& issuerKey, const Key& subjectKey,
                               std::int64_t notBefore, std::int64_t notAfter, bool intermediate) {
  ssl::X509Ptr cert =
      newCert(cn, issuerCert ? X509_get_subject_name(issuerCert) : nullptr, subjectKey, notBefore, notAfter);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuerCert ? issuerCert : cert.get(), cert.get(), nullptr, nullptr, 0);
  // The path lengths fit a chain of at most root, intermediate, leaf: the root allows one CA below
  // it, the intermediate none.
  addConfExt(cert.get(), &ctx, NID_basic_constraints,
             intermediate ? "critical,CA:TRUE,pathlen:0" : "critical,CA:TRUE,pathlen:1");
  addConfExt(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The "hash" is taken from the public key, which newCert has already set. The authority
  // identifier copies the issuer's subject identifier, so each CA certificate has to carry one.
  addConfExt(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  if (issuerCert != nullptr) {
    addConfExt(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    addConfExt(cert.get(), &ctx, NID_ext_key_usage, "codeSigning");
  }
  sign(cert.get(), issuerKey);
  return finish(cert.get());
}

// Appends the low `bytes` bytes of v, most significant first: 0x0102 in 3 bytes gives 00 01 02.
// Higher bits are dropped silently.
void putU64(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The RFC 6962 signed data of an SCT over a precertificate entry.
Bytes sctSignedData(std::uint64_t timestampMs, ByteView issuerKeyHash, ByteView tbs, ByteView extensions) {
  Bytes out;
  out.push_back(0);  // sct_version v1
  out.push_back(0);  // signature_type certificate_timestamp
  putU64(out, timestampMs, 8);
  putU64(out, 1, 2);  // entry_type precert_entry
  // The hash has a fixed size and goes in without a length, while the TBS takes a 3-byte length
  // and the extensions a 2-byte one. Empty extensions still add two zero bytes.
  out.insert(out.end(), issuerKeyHash.begin(), issuerKeyHash.end());
  putU64(out, tbs.size(), 3);
  out.insert(out.end(), tbs.begin(), tbs.end());
  putU64(out, extensions.size(), 2);
  out.insert(out.end(), extensions.begin(), extensions.end());
  return out;
}

// The hash covers the issuer's DER SubjectPublicKeyInfo, not its whole certificate, so two
// certificates over one key give the same value.
Bytes issuerKeyHashOf(const crypto::Certificate& issuer) {
  auto key = issuer.publicKey();
  require(key.has_value(), "issuer key");
  const auto digest = crypto::sha256(key->spkiDer());
  return Bytes(digest.begin(), digest.end());
}

void embedScts(X509* cert, const Key& issuerKey, const crypto::Certificate& issuer, const std::vector<SctSpec>& specs,
               std::int64_t notBefore) {
  // The precertificate's TBS is the leaf's TBS without the SCT list, which
  // is added last; sign once so that the TBS carries its algorithm.
  sign(cert, issuerKey);
  unsigned char* tbsDer = nullptr;
  // Encodes the TBS afresh, so it holds the extensions added so far. An extension added by the
  // caller after this point, other than the SCT list, would make the timestamps' signatures fail.
  const int tbsLen = i2d_re_X509_tbs(cert, &tbsDer);
  require(tbsLen > 0, "i2d_re_X509_tbs");
  const Bytes tbs(tbsDer, tbsDer + tbsLen);
  OPENSSL_free(tbsDer);

  ssl::SctList list(sk_SCT_new_null());
  require(list != nullptr, "SCT list");
  for (const SctSpec& spec : specs) {
    require(spec.log != nullptr, "SctSpec without log");
    // Certificate times are in seconds and SCT times in milliseconds: a notBefore of 1700000000
    // gives 1700000000000. A timestampMs of 0 selects this default, so a spec cannot ask for time
    // zero itself.
    const std::uint64_t ts = spec.timestampMs != 0 ? spec.timestampMs : static_cast<std::uint64_t>(notBefore) * 1000;
    // Naming another certificate in hashIssuer gives an SCT that is correctly signed but bound to
    // the wrong issuer.
    const Bytes ikh = issuerKeyHashOf(spec.hashIssuer ? *spec.hashIssuer : issuer);
    Bytes sig = signMessage(spec.log->key, sctSignedData(ts, ikh, tbs, spec.extensions));
    // Flips one bit in the middle, so the length stays right and only the content is wrong; in a
    // 70-byte signature that is byte 35.
    if (spec.corruptSignature) sig[sig.size() / 2] ^= 0x01;
    SCT* sct = SCT_new();
    require(sct != nullptr, "SCT_new");
    const Bytes logId = spec.log->logId();
    // The set1 calls copy their input, so the local buffers may go afterwards. The signature is
    // labelled ECDSA with SHA-256 whatever the key, which suits the EC keys that CtLog::make
    // creates.
    require(SCT_set_version(sct, SCT_VERSION_V1) == 1 && SCT_set_log_entry_type(sct, CT_LOG_ENTRY_TYPE_PRECERT) == 1 &&
                SCT_set1_log_id(sct, logId.data(), logId.size()) == 1 &&
                SCT_set1_extensions(sct, spec.extensions.data(), spec.extensions.size()) == 1 &&
                SCT_set_signature_nid(sct, NID_ecdsa_with_SHA256) == 1 &&
                SCT_set1_signature(sct, sig.data(), sig.size()) == 1,
            "SCT fields");
    SCT_set_timestamp(sct, ts);
    // The list owns the SCT from here on and frees it.
    require(sk_SCT_push(list.get(), sct) > 0, "SCT push");
  }
  require(X509_add1_ext_i2d(cert, NID_ct_precert_scts, list.get(), 0, X509V3_ADD_APPEND) == 1, "SCT extension");
}

// Without a subjectKey in the spec a new EC key is made, and the key used is returned with the
// leaf so that a test can sign with it. The issuerKey must be the private half of the issuer's
// key.
IssuedLeaf issueLeaf(const crypto::Certificate& issuer, const Key& issuerKey, const LeafSpec& spec) {
  Key subjectKey = spec.subjectKey ? spec.subjectKey : makeEcKey();
  ssl::X509Ptr cert = newCert("", X509_get_subject_name(issuer.get()), subjectKey, spec.notBefore, spec.notAfter);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer.get(), cert.get(), nullptr, nullptr, 0);
  addConfExt(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
  if (!spec.extendedKeyUsage.empty()) {
    addConfExt(cert.get(), &ctx, NID_ext_key_usage, spec.extendedKeyUsage.c_str());
  }
  addConfExt(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  addConfExt(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
  if (!spec.uris.empty() || !spec.emails.empty() || !spec.dnsNames.empty()) {
    ssl::GeneralNames names(GENERAL_NAMES_new());
    require(names != nullptr, "GENERAL_NAMES_new");
    // Ownership passes inward to outward: the string goes to the name, the name to the list, and
    // `names` frees them all.
    auto add = [&](int type, const std::string& text) {
      ASN1_IA5STRING* s = ASN1_IA5STRING_new();
      require(s && ASN1_STRING_set(s, text.data(), static_cast<int>(text.size())) == 1, "SAN text");
      GENERAL_NAME* gn = GENERAL_NAME_new();
      require(gn != nullptr, "GENERAL_NAME_new");
      GENERAL_NAME_set0_value(gn, type, s);
      require(sk_GENERAL_NAME_push(names.get(), gn) > 0, "SAN push");
    };
    for (const auto& e : spec.emails) add(GEN_EMAIL, e);
    for (const auto& d : spec.dnsNames) add(GEN_DNS, d);
    for (const auto& u : spec.uris) add(GEN_URI, u);
    // The 1 marks the extension critical, as X.509 asks when the subject name is empty, which it
    // is for these leaves.
    require(X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 1, X509V3_ADD_APPEND) == 1, "SAN");
  }
  for (const auto& [oid, value] : spec.extensions) addRawExt(cert.get(), oid, value, false);
  // Comes after the other extensions because the timestamps sign the TBS as it stands now.
  if (!spec.scts.empty()) embedScts(cert.get(), issuerKey, issuer, spec.scts, spec.notBefore);
  // Needed even after embedScts has signed once, since adding the SCT list changed the TBS that
  // the earlier signature covered.
  sign(cert.get(), issuerKey);
  return IssuedLeaf{finish(cert.get()), subjectKey};
}

}  // namespace

Key makeEcKey(int curveNid) { return share(EVP_EC_gen(OBJ_nid2sn(curveNid))); }

Key makeRsaKey(int bits) { return share(EVP_RSA_gen(static_cast<unsigned int>(bits))); }

Key makeEd25519Key() { return share(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")); }

// Gives the DER SubjectPublicKeyInfo, the form that both publicKeyOf and CtLog::logId build on.
Bytes publicKeyDer(const Key& key) {
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(key.get(), &der);
  require(len > 0, "i2d_PUBKEY");
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

std::string publicKeyPem(const Key& key) {
  ssl::Bio bio(BIO_new(BIO_s_mem()));
  require(bio && PEM_write_bio_PUBKEY(bio.get(), key.get()) == 1, "PEM_write_bio_PUBKEY");
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied out before the BIO is
  // freed.
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string privateKeyPem(const Key& key) {
  ssl::Bio bio(BIO_new(BIO_s_mem()));
  // The null cipher leaves the key unencrypted, so it can be read back without a passphrase, as
  // serverTlsContext does.
  require(bio && PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

crypto::PublicKey publicKeyOf(const Key& key) {
  auto pub = crypto::PublicKey::fromDer(publicKeyDer(key));
  require(pub.has_value(), "public key");
  return *pub;
}

// Covers encodings that publicKeyDer and publicKeyPem do not give; format and structure are
// OpenSSL encoder names, such as "PEM" and "SubjectPublicKeyInfo". A pair that no encoder supports
// for the key aborts.
std::string encodePublicKey(const Key& key, const char* format, const char* structure) {
  ssl::Owned<OSSL_ENCODER_CTX, OSSL_ENCODER_CTX_free> ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_PUBLIC_KEY, format, structure, nullptr));
  unsigned char* data = nullptr;
  size_t len = 0;
  require(ctx && OSSL_ENCODER_to_data(ctx.get(), &data, &len) == 1, "OSSL_ENCODER_to_data");
  std::string out(reinterpret_cast<char*>(data), len);
  OPENSSL_free(data);
  return out;
}

// Signs in one call rather than by updates, which Ed25519 requires. The first EVP_DigestSign only
// reports the largest size; an ECDSA signature is DER and often shorter, so the buffer is cut to
// the real length after the second.
Bytes signMessage(const Key& key, ByteView message) {
  ssl::MdCtx ctx(EVP_MD_CTX_new());
  require(ctx && EVP_DigestSignInit(ctx.get(), nullptr, digestFor(key), nullptr, key.get()) == 1, "EVP_DigestSignInit");
  size_t len = 0;
  require(EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) == 1, "sign size");
  Bytes sig(len);
  require(EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) == 1, "sign");
  sig.resize(len);
  return sig;
}

std::string certPem(const crypto::Certificate& cert) {
  ssl::Bio bio(BIO_new(BIO_s_mem()));
  require(bio && PEM_write_bio_X509(bio.get(), cert.get()) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

// Keeps the order given, so a chain meant for serverTlsContext must be passed leaf first.
std::string certsPem(const std::vector<crypto::Certificate>& certs) {
  std::string out;
  for (const auto& c : certs) out += certPem(c);
  return out;
}

CtLog CtLog::make() { return CtLog{makeEcKey()}; }

// A log's identifier is the SHA-256 of its DER public key, as RFC 6962 defines it. embedScts
// writes this same value into each SCT, which lets trusted's map be searched by it.
Bytes CtLog::logId() const {
  const auto digest = crypto::sha256(publicKeyDer(key));
  return Bytes(digest.begin(), digest.end());
}

std::string CtLog::publicPem() const { return publicKeyPem(key); }

trust::TrustedCtLogKeys CtLog::trusted(trust::KeyStatus status) const {
  trust::TrustedCtLogKeys keys;
  keys.emplace(logId(), trust::TrustedKey{publicKeyOf(key), status});
  return keys;
}

std::vector<std::pair<std::string, std::string>> workflowExtensions(std::string_view issuer, std::string_view trigger,
                                                                    std::string_view commit,
                                                                    std::string_view repository) {
  // The pairs have the shape of LeafSpec::extensions, whose values issueLeaf writes as bare text.
  // The number 4 is not among them.
  return {{"1.3.6.1.4.1.57264.1.1", std::string(issuer)},
          {"1.3.6.1.4.1.57264.1.2", std::string(trigger)},
          {"1.3.6.1.4.1.57264.1.3", std::string(commit)},
          {"1.3.6.1.4.1.57264.1.5", std::string(repository)}};
}

// The path is appended directly after the slash, so it should not begin with one.
std::string workflowUri(std::string_view path) { return "https://github.com/" + std::string(path); }

TestCa TestCa::make(const Options& options) {
  Key rootKey = makeEcKey(NID_secp384r1);
  crypto::Certificate root =
      makeCaCert(options.name + "-root", nullptr, rootKey, rootKey, options.notBefore, options.notAfter, false);
  // The root moves into ca here, so the intermediate below is signed against ca.root_, not the
  // emptied local.
  TestCa ca(std::move(root), rootKey);
  ca.name_ = options.name;
  if (options.withIntermediate) {
    ca.intermediateKey_ = makeEcKey(NID_secp384r1);
    ca.intermediate_ = makeCaCert(options.name + "-intermediate", ca.root_.get(), rootKey, ca.intermediateKey_,
                                  options.notBefore, options.notAfter, true);
  }
  return ca;
}

// Aborts when the CA was made without an intermediate, so call it only if withIntermediate was
// set.
const crypto::Certificate& TestCa::intermediate() const {
  require(intermediate_.has_value(), "TestCa made without an intermediate");
  return *intermediate_;
}

// Signs with the lowest CA there is: the intermediate if one was made, else the root.
// issueFromRoot skips the intermediate even when it exists.
IssuedLeaf TestCa::issue(const LeafSpec& spec) const {
  if (intermediate_) return issueLeaf(*intermediate_, intermediateKey_, spec);
  return issueLeaf(root_, rootKey_, spec);
}

IssuedLeaf TestCa::issueFromRoot(const LeafSpec& spec) const { return issueLeaf(root_, rootKey_, spec); }

// The twin shares the root's name and key but has its own serial and dates. Certificates issued
// under the root therefore chain to either one, and only the validity period decides between them.
crypto::Certificate TestCa::rootTwin(std::int64_t notBefore, std::int64_t notAfter) const {
  return makeCaCert(name_ + "-root", nullptr, rootKey_, rootKey_, notBefore, notAfter, false);
}

trust::CertificateRoots TestCa::roots() const {
  trust::CertificateRoots out;
  out.roots.push_back(root_);
  if (intermediate_) out.intermediates.push_back(*intermediate_);
  return out;
}

std::string envelopeJson(std::string_view payloadType, std::string_view payload,
                         const std::vector<EnvelopeSignature>& signers) {
  // The signed text is DSSE's pre-authentication encoding, with lengths in bytes: type "a/b" and
  // payload "hi" give "DSSEv1 3 a/b 2 hi". It covers the raw payload, while the envelope carries
  // it in base64.
  const std::string pae = "DSSEv1 " + std::to_string(payloadType.size()) + " " + std::string(payloadType) + " " +
                          std::to_string(payload.size()) + " " + std::string(payload);
  nlohmann::ordered_json env;
  env["payloadType"] = std::string(payloadType);
  env["payload"] = base64::encode(asBytes(payload));
  env["signatures"] = nlohmann::ordered_json::array();
  for (const auto& s : signers) {
    env["signatures"].push_back({{"keyid", s.keyid}, {"sig", base64::encode(signMessage(s.key, asBytes(pae)))}});
  }
  return env.dump();
}

std::string intotoEntryBody(std::string_view publicKeyPem, std::string_view envelope, std::string_view apiVersion) {
  nlohmann::ordered_json content = nlohmann::ordered_json::object();
  // An empty envelope leaves the field out, yet the hash below is still written, as the digest of
  // empty input.
  if (!envelope.empty()) content["envelope"] = std::string(envelope);
  const auto digest = crypto::sha256(asBytes(envelope));
  content["hash"] = {{"algorithm", "sha256"}, {"value", hex::encode(digest)}};
  // The digest of the decoded payload, as the log records it; the envelope's
  // own digest when it has no payload to decode.
  auto payloadDigest = digest;
  // With exceptions turned off, malformed JSON gives a discarded value that is not an object, so
  // the fallback digest stays. The same happens when the payload is absent, not a string or not
  // decodable.
  const auto parsed = nlohmann::json::parse(envelope, nullptr, false);
  if (parsed.is_object() && parsed.contains("payload") && parsed.at("payload").is_string()) {
    if (auto payload = base64::decode(parsed.at("payload").get<std::string>()))
      payloadDigest = crypto::sha256(*payload);
  }
  content["payloadHash"] = {{"algorithm", "sha256"}, {"value", hex::encode(payloadDigest)}};
  nlohmann::ordered_json entry = {
      {"apiVersion", std::string(apiVersion)},
      {"kind", "intoto"},
      {"spec", {{"content", content}, {"publicKey", base64::encode(asBytes(publicKeyPem))}}},
  };
  // The key was already encoded on its own within the spec; the whole entry is now encoded again,
  // so a reader has to decode the key twice.
  return base64::encode(asBytes(entry.dump()));
}

}  // namespace quillet::testpki
