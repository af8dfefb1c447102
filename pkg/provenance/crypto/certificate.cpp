/*
 * Parses X.509 certificates with OpenSSL and answers questions about them from the parsed object.
 * PEM input goes through one block reader that hands each block's bytes to a callback, which
 * either parses them as DER or just collects them. The DER parser reads the validity bounds once,
 * up front, so a certificate that exists has usable times. Copies of a certificate share the
 * OpenSSL object and the original bytes, and the accessors copy out what they return.
 */
#include "pkg/provenance/crypto/certificate.h"

#include <openssl/x509v3.h>

#include <ctime>
#include <functional>

#include "pkg/provenance/crypto/pem.h"

namespace quillet::crypto {
namespace {

Result<std::int64_t> unixSeconds(const ASN1_TIME* t) {
  std::tm tm{};
  // The null test has to come first: ASN1_TIME_to_tm takes a null time to mean the current time
  // and would succeed.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
    return fail(ssl::lastError("invalid certificate validity time"));
  }
  // timegm reads the fields as UTC; mktime would shift the result by the local time zone.
  return static_cast<std::int64_t>(timegm(&tm));
}

std::string dottedOid(const ASN1_OBJECT* obj) {
  char small[128];
  // The final 1 asks for digits even where OpenSSL knows a name for the identifier. The return
  // value is the full text length without the terminator, even when the buffer was too small: 127
  // characters fit here, 128 need the second call.
  const int len = OBJ_obj2txt(small, sizeof small, obj, 1);
  if (len < 0) return {};
  if (static_cast<size_t>(len) < sizeof small) return std::string(small, static_cast<size_t>(len));
  std::string big(static_cast<size_t>(len) + 1, '\0');
  OBJ_obj2txt(big.data(), static_cast<int>(big.size()), obj, 1);
  big.resize(static_cast<size_t>(len));
  return big;
}

// Reads PEM blocks until the text is used up and hands each block's bytes
// to `use`, in order; more than `maxCount` blocks fail with `tooMany`.
Status eachPemBlock(std::string_view pem, size_t maxCount, const char* tooMany,
                    const std::function<Status(Bytes)>& use) {
  std::string_view rest = pem;
  size_t count = 0;
  while (true) {
    // Trailing white space after the last block is not "remaining text".
    const size_t firstNonSpace = rest.find_first_not_of(" \t\r\n");
    if (firstNonSpace == std::string_view::npos) break;
    // Checked here so that stray text between or after blocks is an error and is not skipped over.
    if (rest.substr(firstNonSpace, 11) != "-----BEGIN ") return fail("remaining text is no PEM block");
    auto block = readPemBlock(rest);
    if (!block) return fail(block.error());
    const size_t end = block->end;
    if (auto st = use(std::move(block->der)); !st) return st;
    // The count is compared before it is raised: with maxCount 2, the third block finds count at 2
    // and fails. That block has already been passed to the callback, so a parse error in it is
    // reported ahead of the limit.
    if (count++ == maxCount) return fail(tooMany);
    // The end offset counts from the start of rest, leading white space included, because the
    // block was read from rest itself.
    rest.remove_prefix(end);
  }
  return {};
}

}  // namespace

Result<Certificate> Certificate::fromDer(ByteView der) {
  const unsigned char* p = der.data();
  // d2i_X509 moves p past what it consumed, which is how trailing bytes are noticed below; der
  // itself stays untouched.
  X509* raw = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (raw == nullptr) return fail(ssl::lastError("invalid certificate"));
  // Ownership is taken before the remaining checks, so each early return frees the object.
  std::shared_ptr<X509> x509(raw, X509_free);
  if (p != der.data() + der.size()) return fail("trailing data after certificate");
  auto notBefore = unixSeconds(X509_get0_notBefore(x509.get()));
  if (!notBefore) return fail(notBefore.error());
  auto notAfter = unixSeconds(X509_get0_notAfter(x509.get()));
  if (!notAfter) return fail(notAfter.error());
  return Certificate(std::move(x509), std::make_shared<const Bytes>(der.begin(), der.end()), *notBefore, *notAfter);
}

// One bad block fails the whole call, and the certificates gathered before it are dropped. Text
// that is empty or only white space gives an empty list, not an error.
Result<std::vector<Certificate>> Certificate::allFromPem(std::string_view pem, size_t maxCount) {
  std::vector<Certificate> out;
  if (auto st = eachPemBlock(pem, maxCount, "too many certificates",
                             [&](Bytes der) -> Status {
                               auto cert = fromDer(der);
                               if (!cert) return fail(cert.error());
                               out.push_back(std::move(*cert));
                               return {};
                             });
      !st) {
    return fail(st.error());
  }
  return out;
}

Result<std::vector<Bytes>> Certificate::allDerFromPem(std::string_view pem, size_t maxCount) {
  std::vector<Bytes> out;
  if (auto st = eachPemBlock(pem, maxCount, "too many blocks",
                             [&](Bytes der) -> Status {
                               out.push_back(std::move(der));
                               return {};
                             });
      !st) {
    return fail(st.error());
  }
  return out;
}

bool Certificate::isSelfSigned() const {
  if (X509_NAME_cmp(X509_get_subject_name(x509_.get()), X509_get_issuer_name(x509_.get())) != 0) {
    return false;
  }
  const ASN1_OCTET_STRING* authority = X509_get0_authority_key_id(x509_.get());
  const ASN1_OCTET_STRING* subject = X509_get0_subject_key_id(x509_.get());
  // OpenSSL returns null for a key identifier the certificate does not carry, so if either is
  // absent the matching names alone decide.
  return authority == nullptr || subject == nullptr || ASN1_OCTET_STRING_cmp(authority, subject) == 0;
}

std::vector<CertificateExtension> Certificate::extensions() const {
  std::vector<CertificateExtension> out;
  const int n = X509_get_ext_count(x509_.get());
  for (int i = 0; i < n; ++i) {
    X509_EXTENSION* ext = X509_get_ext(x509_.get(), i);
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
    CertificateExtension e;
    // An identifier that cannot be written out leaves oid empty; the extension is still listed, so
    // positions match the certificate.
    e.oid = dottedOid(X509_EXTENSION_get_object(ext));
    if (value != nullptr) {
      const unsigned char* data = ASN1_STRING_get0_data(value);
      e.value.assign(data, data + ASN1_STRING_length(value));
    }
    e.critical = X509_EXTENSION_get_critical(ext) == 1;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> Certificate::uriNames() const {
  std::vector<std::string> out;
  // Null comes back when the extension is absent, appears more than once or cannot be decoded; all
  // three give an empty list.
  ssl::GeneralNames names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509_.get(), NID_subject_alt_name, nullptr, nullptr)));
  ssl::lastError("");
  if (!names) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type != GEN_URI) continue;
    const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
    // The length is passed explicitly, so a NUL byte inside the name is kept and does not cut it
    // short.
    out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                     static_cast<size_t>(ASN1_STRING_length(uri)));
  }
  return out;
}

Result<PublicKey> Certificate::publicKey() const {
  ssl::PKey key(X509_get_pubkey(x509_.get()));
  if (!key) return fail(ssl::lastError("cannot read the certificate's public key"));
  // The certificate's SubjectPublicKeyInfo as it reads, so that the key's
  // spkiDer() is not encoded afresh (OpenSSL's encoders are costly to set up).
  unsigned char* raw = nullptr;
  // With raw null, OpenSSL allocates the output buffer itself, and the holder on the next line
  // frees it on every path.
  const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x509_.get()), &raw);
  const ssl::Memory<unsigned char> spki(raw);
  // Failing to encode is not fatal: the key was already decoded, so it is returned without the
  // ready-made bytes.
  if (len <= 0) return PublicKey::adopt(std::move(key));
  return PublicKey::adopt(std::move(key), Bytes(spki.get(), spki.get() + len));
}

}  // namespace quillet::crypto
