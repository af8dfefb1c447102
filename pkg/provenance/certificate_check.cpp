#include "pkg/provenance/certificate_check.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "pkg/provenance/builder.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/identity.h"
#include "pkg/provenance/sys/output.h"

namespace quillet {
namespace {

constexpr std::string_view kMultipleChains =
    "**Info** Multiple valid certificate chains found. Selecting the first to verify the SCT.\n";
constexpr std::string_view kExpiredCtKey =
    "**Info** Successfully verified embedded SCT using an expired verification key\n";

// Refuses what two careful readers could read differently: an extension
// that appears more than once (RFC 5280 section 4.2; the first would win
// here, another reader might take the last), and a URI name holding a NUL
// or another control character (a reader stopping at the NUL sees only a
// trusted prefix).
Status checkUnambiguous(const crypto::Certificate& cert) {
  std::set<std::string> seen;
  for (const auto& ext : cert.extensions()) {
    if (!seen.insert(ext.oid).second) return fail(errorf("extension %s appears more than once", ext.oid));
  }
  for (const auto& uri : cert.uriNames()) {
    for (const char c : uri) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) return fail("a URI name holds a control character");
    }
  }
  return {};
}

// Code signing, or any usage, for every certificate that lists usages. A
// certificate listing only usages OpenSSL does not know fails too.
Status checkExtendedKeyUsage(STACK_OF(X509) * chain) {
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    X509* cert = sk_X509_value(chain, i);
    if ((X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) == 0) continue;
    if ((X509_get_extended_key_usage(cert) & (XKU_CODE_SIGN | XKU_ANYEKU)) == 0) {
      return fail(errorf("certificate %d of the chain does not allow code signing", i));
    }
  }
  return {};
}

// Validates `leaf` against the given anchors; returns the path OpenSSL built.
Result<ssl::X509Stack> validatePath(const crypto::Certificate& leaf,
                                    const std::vector<const crypto::Certificate*>& anchors,
                                    const std::vector<crypto::Certificate>& intermediates) {
  ssl::X509Store store(X509_STORE_new());
  ssl::X509Stack untrusted(sk_X509_new_null());
  ssl::X509StoreCtx ctx(X509_STORE_CTX_new());
  if (!store || !untrusted || !ctx) return fail(ssl::lastError("cannot set up path validation"));
  for (const crypto::Certificate* anchor : anchors) {
    if (X509_STORE_add_cert(store.get(), anchor->get()) != 1) {
      return fail(ssl::lastError("cannot add a trusted root"));
    }
  }
  for (const crypto::Certificate& c : intermediates) {
    if (X509_up_ref(c.get()) != 1 || sk_X509_push(untrusted.get(), c.get()) <= 0) {
      return fail(ssl::lastError("cannot add an intermediate"));
    }
  }
  if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
    return fail(ssl::lastError("cannot set up path validation"));
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(leaf.notBefore()));
  if (X509_verify_cert(ctx.get()) != 1) {
    const int err = X509_STORE_CTX_get_error(ctx.get());
    ssl::lastError("");
    return fail(errorf("certificate chain: %s", X509_verify_cert_error_string(err)));
  }
  ssl::X509Stack chain(X509_STORE_CTX_get1_chain(ctx.get()));
  if (!chain) return fail(ssl::lastError("certificate chain: no chain built"));
  if (auto st = checkExtendedKeyUsage(chain.get()); !st) return fail(st.error());
  return chain;
}

void putBigEndian(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The leaf's TBS without its SCT list: the precertificate's TBS.
Result<Bytes> precertificateTbs(const crypto::Certificate& leaf) {
  ssl::X509Ptr copy(X509_dup(leaf.get()));
  if (!copy) return fail(ssl::lastError("cannot copy certificate"));
  for (int i; (i = X509_get_ext_by_NID(copy.get(), NID_ct_precert_scts, -1)) >= 0;) {
    X509_EXTENSION_free(X509_delete_ext(copy.get(), i));
  }
  unsigned char* der = nullptr;
  const int len = i2d_re_X509_tbs(copy.get(), &der);
  if (len <= 0) return fail(ssl::lastError("cannot encode the precertificate"));
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

Result<Bytes> issuerKeyHash(X509* issuer) {
  unsigned char* der = nullptr;
  const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(issuer), &der);
  if (len <= 0) return fail(ssl::lastError("cannot encode the issuer's key"));
  const auto digest = crypto::sha256(ByteView(der, static_cast<size_t>(len)));
  OPENSSL_free(der);
  return Bytes(digest.begin(), digest.end());
}

// RFC 6962 section 3.2: the digitally-signed data of a v1 SCT over a
// precertificate entry.
Bytes sctSignedData(const SCT* sct, ByteView issuerKeyHash, ByteView tbs) {
  Bytes out;
  out.push_back(0);  // version v1
  out.push_back(0);  // signature type: certificate_timestamp
  putBigEndian(out, SCT_get_timestamp(sct), 8);
  putBigEndian(out, 1, 2);  // entry type: precert_entry
  out.insert(out.end(), issuerKeyHash.begin(), issuerKeyHash.end());
  putBigEndian(out, tbs.size(), 3);
  out.insert(out.end(), tbs.begin(), tbs.end());
  unsigned char* ext = nullptr;
  const size_t extLen = SCT_get0_extensions(sct, &ext);
  putBigEndian(out, extLen, 2);
  out.insert(out.end(), ext, ext + extLen);
  return out;
}

Status verifySct(const SCT* sct, ByteView ikh, ByteView tbs, const trust::TrustedCtLogKeys& keys) {
  if (SCT_get_version(sct) != SCT_VERSION_V1) return fail("SCT: unsupported version");
  unsigned char* logId = nullptr;
  const size_t logIdLen = SCT_get0_log_id(sct, &logId);
  const auto key = keys.find(Bytes(logId, logId + logIdLen));
  if (key == keys.end()) return fail("SCT: no trusted CT log key for its log ID");
  const int nid = SCT_get_signature_nid(sct);
  const crypto::KeyType type = key->second.key.type();
  const bool schemeMatches = (nid == NID_ecdsa_with_SHA256 && type == crypto::KeyType::kEcdsa) ||
                             (nid == NID_sha256WithRSAEncryption && type == crypto::KeyType::kRsa);
  if (!schemeMatches) return fail("SCT: signature algorithm does not match the log's key");
  if (tbs.size() >= (1u << 24)) return fail("SCT: certificate too large");
  auto verifier = crypto::SignatureVerifier::forKey(key->second.key);
  if (!verifier) return fail(verifier.error());
  unsigned char* sig = nullptr;
  const size_t sigLen = SCT_get0_signature(sct, &sig);
  if (auto st = verifier->verify(sctSignedData(sct, ikh, tbs), ByteView(sig, sigLen)); !st) {
    return fail(errorf("SCT: %w", st.error()));
  }
  if (key->second.status != trust::KeyStatus::kActive) sys::writeStderr(kExpiredCtKey);
  return {};
}

// True when `name` is the issuer of the leaf or of an intermediate: only then
// can a root of that subject complete a path.
bool mayCompletePath(const X509_NAME* name, const crypto::Certificate& leaf,
                     const std::vector<crypto::Certificate>& intermediates) {
  if (X509_NAME_cmp(name, X509_get_issuer_name(leaf.get())) == 0) return true;
  for (const crypto::Certificate& c : intermediates) {
    if (X509_NAME_cmp(name, X509_get_issuer_name(c.get())) == 0) return true;
  }
  return false;
}

// Counts the roots that on their own complete a valid path for the leaf.
// `chain` is the path already validated: its anchor counts without a second
// validation, and a root whose name no certificate names as its issuer
// cannot complete one.
size_t countValidChains(const crypto::Certificate& leaf, const trust::CertificateRoots& roots,
                        STACK_OF(X509) * chain) {
  const X509* anchor = sk_X509_value(chain, sk_X509_num(chain) - 1);
  size_t n = 0;
  bool anchorCounted = false;
  for (const crypto::Certificate& root : roots.roots) {
    if (!anchorCounted && root.get() == anchor) {
      anchorCounted = true;
      ++n;
    } else if (mayCompletePath(X509_get_subject_name(root.get()), leaf, roots.intermediates) &&
               validatePath(leaf, {&root}, roots.intermediates)) {
      ++n;
    }
  }
  return n;
}

Status checkEmbeddedScts(const crypto::Certificate& leaf, const trust::CertificateRoots& roots,
                         STACK_OF(X509) * chain, trust::TrustSources& trust) {
  if (X509_get_ext_by_NID(leaf.get(), NID_ct_precert_scts, -1) < 0) return {};
  int critical = 0;
  ssl::SctList scts(static_cast<STACK_OF(SCT)*>(
      X509_get_ext_d2i(leaf.get(), NID_ct_precert_scts, &critical, nullptr)));
  if (!scts) return fail(ssl::lastError("cannot read the embedded SCT list"));
  if (sk_SCT_num(scts.get()) == 0) return {};

  if (countValidChains(leaf, roots, chain) > 1) sys::writeStderr(kMultipleChains);
  if (sk_X509_num(chain) < 2) return fail("SCT: the certificate chain has no issuer");
  auto keys = trust.ctLogKeys();
  if (!keys) return fail(keys.error());
  auto ikh = issuerKeyHash(sk_X509_value(chain, 1));
  if (!ikh) return fail(ikh.error());
  auto tbs = precertificateTbs(leaf);
  if (!tbs) return fail(tbs.error());
  for (int i = 0; i < sk_SCT_num(scts.get()); ++i) {
    if (auto st = verifySct(sk_SCT_value(scts.get(), i), *ikh, *tbs, **keys); !st) return st;
  }
  return {};
}

}  // namespace

Result<crypto::SignatureVerifier> checkSigningCertificate(const crypto::Certificate& cert,
                                                          const trust::CertificateRoots& roots,
                                                          trust::TrustSources& trust) {
  auto key = cert.publicKey();
  if (!key) return fail(key.error());
  auto verifier = crypto::SignatureVerifier::forKey(std::move(*key));
  if (!verifier) return fail(verifier.error());
  if (auto st = checkUnambiguous(cert); !st) return fail(st.error());

  std::vector<const crypto::Certificate*> anchors;
  for (const auto& root : roots.roots) anchors.push_back(&root);
  auto chain = validatePath(cert, anchors, roots.intermediates);
  if (!chain) return fail(chain.error());

  const std::string issuer = getExtension(cert, kOidIssuer);
  if (issuer != trustedTokenIssuer) {
    return fail(errorf("certificate issuer %s is not the trusted token issuer", issuer));
  }

  if (auto st = checkEmbeddedScts(cert, roots, chain->get(), trust); !st) return fail(st.error());
  return std::move(*verifier);
}

}  // namespace quillet
