/*
 * Builds a transparency log's entries, proofs and signed checkpoints in memory. Bodies enter a
 * FakeLog tree through add(); bundleEntry() later reads one back, proves it against the tree's
 * current size and attaches a checkpoint of that same size, so proof, root hash and checkpoint
 * agree. Copies of a TiledLog share one tree, so an entry added through one copy shows in the
 * others. The two functions at the end write bodies that can be passed to add().
 */
#include "tests/support/tiled_log.h"

#include <stdexcept>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/crypto/digest.h"

namespace quillet::testing {
namespace {

// `len` goes in as the buffer's capacity and comes back as the key's length. EC and RSA keys have
// no raw form, so OpenSSL refuses them and this throws.
Bytes rawKey(const testpki::Key& key) {
  Bytes raw(32);
  size_t len = raw.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &len) != 1 || len != 32) {
    throw std::runtime_error("not an Ed25519 key");
  }
  return raw;
}

// SHA-256(name || 0x0A || type || raw key): a C2SP note key's ID.
Bytes noteKeyId(std::string_view name, std::uint8_t type, const testpki::Key& key) {
  crypto::Sha256 h;
  h.update(asBytes(name));
  const std::uint8_t sep[] = {'\n', type};
  h.update(ByteView(sep, 2));
  h.update(rawKey(key));
  const auto d = h.finish();
  return Bytes(d.begin(), d.end());
}

std::string signatureLine(std::string_view name, ByteView keyId, ByteView blob) {
  // Only the first four bytes of the ID go into the line, while bundleEntry() publishes all 32.
  // The log's line therefore encodes 4 + 64 = 68 bytes, the witness's 4 + 8 + 64 = 76.
  Bytes line(keyId.begin(), keyId.begin() + 4);
  line.insert(line.end(), blob.begin(), blob.end());
  return "\u2014 " + std::string(name) + " " + base64::encode(line) + "\n";
}

// The algorithm name is fixed, not read from `cert`, so callers need a certificate with a P-256
// key.
nlohmann::ordered_json verifier(const crypto::Certificate& cert) {
  return {{"keyDetails", "PKIX_ECDSA_P256_SHA_256"}, {"x509Certificate", {{"rawBytes", base64::encode(cert.der())}}}};
}

}  // namespace

TiledLog TiledLog::make(std::string baseUrl) {
  TiledLog log;
  log.name_ = baseUrl.substr(baseUrl.find("://") + 3);
  log.baseUrl_ = std::move(baseUrl);
  log.key_ = testpki::makeEd25519Key();
  log.witnessKey_ = testpki::makeEd25519Key();
  log.tree_ = std::make_shared<FakeLog>();
  return log;
}

Bytes TiledLog::keyId() const { return noteKeyId(name_, 0x01, key_); }

std::int64_t TiledLog::add(std::string_view body) {
  tree_->add(body);
  // Indices count from 0, so the newest entry sits at size - 1.
  return tree_->size() - 1;
}

std::string TiledLog::checkpoint(std::int64_t size) const {
  // Both signatures cover this text including its last newline; the blank line before the
  // signature lines is added afterwards and is not signed.
  const std::string note = name_ + "\n" + std::to_string(size) + "\n" + base64::encode(tree_->root(size)) + "\n";
  const Bytes logSig = testpki::signMessage(key_, asBytes(note));
  // A timestamped cosignature: 8 bytes of time, then Ed25519 over
  // "cosignature/v1\ntime T\n" and the note.
  const std::uint64_t t = 1700000000;
  const std::string witnessName = "witness.quillet.test";
  const std::string signedByWitness = "cosignature/v1\ntime " + std::to_string(t) + "\n" + note;
  Bytes cosig;
  // Most significant byte first: 1700000000 is 0x6553F100, so the bytes are 00 00 00 00 65 53 F1
  // 00. They must state the same time as the signed text above.
  for (int i = 7; i >= 0; --i) cosig.push_back(static_cast<std::uint8_t>(t >> (8 * i)));
  const Bytes wsig = testpki::signMessage(witnessKey_, asBytes(signedByWitness));
  cosig.insert(cosig.end(), wsig.begin(), wsig.end());
  return note + "\n" + signatureLine(name_, keyId(), logSig) +
         signatureLine(witnessName, noteKeyId(witnessName, 0x04, witnessKey_), cosig);
}

nlohmann::ordered_json TiledLog::bundleEntry(std::int64_t index) const {
  const FakeLog::Entry& e = tree_->entry(index);
  const auto bytes = base64::decode(e.body);  // the tree keeps bodies as served: base64
  // The body must be JSON with "kind" and "apiVersion", because kindVersion is copied from it.
  const auto body = nlohmann::json::parse(bytes->begin(), bytes->end());
  nlohmann::ordered_json hashes = nlohmann::ordered_json::array();
  for (const Bytes& h : tree_->inclusionProof(index, size())) hashes.push_back(base64::encode(h));
  return {
      {"logIndex", std::to_string(index)},
      {"logId", {{"keyId", base64::encode(keyId())}}},
      {"kindVersion", {{"kind", body["kind"]}, {"version", body["apiVersion"]}}},
      {"inclusionProof",
       {{"logIndex", std::to_string(index)},
        {"rootHash", base64::encode(tree_->root(size()))},
        {"treeSize", std::to_string(size())},
        {"hashes", hashes},
        {"checkpoint", {{"envelope", checkpoint(size())}}}}},
      {"canonicalizedBody", e.body},
  };
}

// The log ID is passed explicitly because TrustedRootWriter would otherwise use the SHA-256 of the
// DER key, which differs from the note key ID in the entries.
TrustedRootWriter::Log TiledLog::trusted(TrustedRootWriter::Window validFor) const {
  return {.key = testpki::publicKeyDer(key_),
          .keyDetails = "PKIX_ED25519",
          .validFor = validFor,
          .baseUrl = baseUrl_,
          .logId = keyId()};
}

// `digest` is written as given, not hashed again, so the caller must pass a finished SHA-256.
std::string hashedrekordV002Body(ByteView digest, ByteView signature, const crypto::Certificate& cert) {
  nlohmann::ordered_json body = {
      {"apiVersion", "0.0.2"},
      {"kind", "hashedrekord"},
      {"spec",
       {{"hashedRekordV002",
         {{"data", {{"algorithm", "SHA2_256"}, {"digest", base64::encode(digest)}}},
          {"signature", {{"content", base64::encode(signature)}, {"verifier", verifier(cert)}}}}}}}};
  return body.dump();
}

std::string dsseV002Body(ByteView payloadDigest, const std::vector<Bytes>& signatures,
                         const crypto::Certificate& cert) {
  // Starting from an array keeps "signatures" an empty list, not null, when there are none.
  nlohmann::ordered_json sigs = nlohmann::ordered_json::array();
  for (const Bytes& s : signatures) sigs.push_back({{"content", base64::encode(s)}, {"verifier", verifier(cert)}});
  nlohmann::ordered_json body = {
      {"apiVersion", "0.0.2"},
      {"kind", "dsse"},
      {"spec",
       {{"dsseV002",
         {{"payloadHash", {{"algorithm", "SHA2_256"}, {"digest", base64::encode(payloadDigest)}}},
          {"signatures", sigs}}}}}};
  return body.dump();
}

}  // namespace quillet::testing
