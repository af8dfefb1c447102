/*
 * Reads the SCTs embedded in a certificate and checks one against a log's key. embeddedScts copies
 * each SCT out of OpenSSL's list, and precertificateEntry rebuilds what the log saw at signing
 * time: the issuer's key hash and the leaf's TBS without the SCT list. verifySct joins the two in
 * signedData and verifies the signature over those bytes, so a single differing byte in the
 * rebuilt entry makes a genuine SCT fail. One entry serves all the SCTs of a leaf.
 */
#include "pkg/provenance/crypto/sct.h"

#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/crypto/ssl.h"

namespace quillet::crypto {
namespace {

// Writes the low bytes of v, highest first: 1 in 2 bytes is 00 01. Higher bytes are dropped
// silently, so the caller makes sure v fits.
void putBigEndian(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The bytes of one of an SCT's fields, read through OpenSSL's get0 accessor.
template <class Get>
Bytes field(const SCT* sct, Get get) {
  unsigned char* data = nullptr;
  const size_t len = get(sct, &data);
  // The get0 pointer still belongs to the SCT, which is freed with its list, so the bytes are
  // copied.
  return data == nullptr ? Bytes{} : Bytes(data, data + len);
}

Sct read(const SCT* sct) {
  Sct out;
  out.v1 = SCT_get_version(sct) == SCT_VERSION_V1;
  if (!out.v1) return out;
  out.logId = field(sct, SCT_get0_log_id);
  out.timestampMs = SCT_get_timestamp(sct);
  out.extensions = field(sct, SCT_get0_extensions);
  out.signature = field(sct, SCT_get0_signature);
  switch (SCT_get_signature_nid(sct)) {
    case NID_ecdsa_with_SHA256:
      out.scheme = SctSignatureScheme::kEcdsaSha256;
      break;
    case NID_sha256WithRSAEncryption:
      out.scheme = SctSignatureScheme::kRsaPkcs1Sha256;
      break;
    default:
      out.scheme = SctSignatureScheme::kOther;
      break;
  }
  return out;
}

// RFC 6962 section 3.2: the digitally-signed data of a v1 SCT over a
// precertificate entry.
Bytes signedData(const Sct& sct, const PrecertificateEntry& entry) {
  Bytes out;
  out.push_back(0);  // version v1
  out.push_back(0);  // signature type: certificate_timestamp
  putBigEndian(out, sct.timestampMs, 8);
  putBigEndian(out, 1, 2);  // entry type: precert_entry
  // The hash has no length prefix because its size is fixed at 32; the TBS and the extensions vary
  // and carry one. A 1000-byte TBS with no extensions gives 12 + 32 + 3 + 1000 + 2 = 1049 bytes.
  out.insert(out.end(), entry.issuerKeyHash.begin(), entry.issuerKeyHash.end());
  putBigEndian(out, entry.tbs.size(), 3);
  out.insert(out.end(), entry.tbs.begin(), entry.tbs.end());
  putBigEndian(out, sct.extensions.size(), 2);
  out.insert(out.end(), sct.extensions.begin(), sct.extensions.end());
  return out;
}

// kOther pairs with no key type, so an unknown scheme is always refused.
bool schemeMatches(SctSignatureScheme scheme, KeyType type) {
  return (scheme == SctSignatureScheme::kEcdsaSha256 && type == KeyType::kEcdsa) ||
         (scheme == SctSignatureScheme::kRsaPkcs1Sha256 && type == KeyType::kRsa);
}

Result<Bytes> issuerKeyHash(const Certificate& issuer) {
  unsigned char* raw = nullptr;
  // The X509_PUBKEY is borrowed from the certificate and not freed here; the hash covers the whole
  // structure, algorithm included.
  const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(issuer.get()), &raw);
  const ssl::Memory<unsigned char> der(raw);
  if (len <= 0) return fail(ssl::lastError("cannot encode the issuer's key"));
  const auto digest = sha256(ByteView(der.get(), static_cast<size_t>(len)));
  return Bytes(digest.begin(), digest.end());
}

// The leaf's TBS without its SCT list: the precertificate's TBS.
Result<Bytes> precertificateTbs(const Certificate& leaf) {
  // Extensions are removed from a copy, so the caller's certificate stays as it was.
  ssl::X509Ptr copy(X509_dup(leaf.get()));
  if (!copy) return fail(ssl::lastError("cannot copy certificate"));
  // Deleting shifts the later extensions down, so each search starts again from the beginning.
  // X509_delete_ext hands the extension to the caller, and removed frees it.
  for (int i; (i = X509_get_ext_by_NID(copy.get(), NID_ct_precert_scts, -1)) >= 0;) {
    const ssl::X509Extension removed(X509_delete_ext(copy.get(), i));
  }
  unsigned char* raw = nullptr;
  // The re variant encodes the TBS afresh; the encoding cached from parsing would still contain
  // the SCT list.
  const int len = i2d_re_X509_tbs(copy.get(), &raw);
  const ssl::Memory<unsigned char> der(raw);
  if (len <= 0) return fail(ssl::lastError("cannot encode the precertificate"));
  return Bytes(der.get(), der.get() + len);
}

}  // namespace

Result<std::vector<Sct>> embeddedScts(const Certificate& cert) {
  // X509_get_ext_d2i returns null both for a missing extension and for an unreadable one, so
  // absence is settled first and a null below is an error.
  if (X509_get_ext_by_NID(cert.get(), NID_ct_precert_scts, -1) < 0) return std::vector<Sct>{};
  int critical = 0;
  ssl::SctList list(static_cast<STACK_OF(SCT)*>(X509_get_ext_d2i(cert.get(), NID_ct_precert_scts, &critical, nullptr)));
  if (!list) return fail(ssl::lastError("cannot read the embedded SCT list"));
  std::vector<Sct> out;
  for (int i = 0; i < sk_SCT_num(list.get()); ++i) out.push_back(read(sk_SCT_value(list.get(), i)));
  return out;
}

Result<PrecertificateEntry> precertificateEntry(const Certificate& leaf, const Certificate& issuer) {
  auto ikh = issuerKeyHash(issuer);
  if (!ikh) return fail(ikh.error());
  auto tbs = precertificateTbs(leaf);
  if (!tbs) return fail(tbs.error());
  return PrecertificateEntry{std::move(*ikh), std::move(*tbs)};
}

Status verifySct(const Sct& sct, const PrecertificateEntry& entry, const PublicKey* logKey) {
  if (!sct.v1) return fail("SCT: unsupported version");
  if (logKey == nullptr) return fail("SCT: no trusted CT log key for its log ID");
  if (!schemeMatches(sct.scheme, logKey->type())) return fail("SCT: signature algorithm does not match the log's key");
  // The length field is 3 bytes: 16777215 still fits as ff ff ff, while 16777216 would be written
  // as 00 00 00.
  if (entry.tbs.size() >= (1u << 24)) return fail("SCT: certificate too large");
  // The verifier chooses by key type alone, which is right because schemeMatches has already tied
  // the SCT's scheme to that type.
  auto verifier = SignatureVerifier::forKey(*logKey);
  if (!verifier) return fail(verifier.error());
  if (auto st = verifier->verify(signedData(sct, entry), sct.signature); !st)
    return fail(errorf("SCT: %w", st.error()));
  return {};
}

}  // namespace quillet::crypto
