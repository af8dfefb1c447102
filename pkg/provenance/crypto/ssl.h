// RAII owners for OpenSSL objects. Every OpenSSL handle in quillet lives in
// one of these; nothing calls a *_free function by hand.
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/ct.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace quillet::ssl {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};

template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using Bio = Owned<BIO, BIO_free_all>;
using PKey = Owned<EVP_PKEY, EVP_PKEY_free>;
using PKeyCtx = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using X509Ptr = Owned<X509, X509_free>;
using X509Store = Owned<X509_STORE, X509_STORE_free>;
using X509StoreCtx = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using X509VerifyParam = Owned<X509_VERIFY_PARAM, X509_VERIFY_PARAM_free>;
using X509Extension = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using Asn1Object = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using CtLogStore = Owned<CTLOG_STORE, CTLOG_STORE_free>;
using CtPolicyEvalCtx = Owned<CT_POLICY_EVAL_CTX, CT_POLICY_EVAL_CTX_free>;
using Pkcs7 = Owned<PKCS7, PKCS7_free>;
using TsResp = Owned<TS_RESP, TS_RESP_free>;
using TsTstInfo = Owned<TS_TST_INFO, TS_TST_INFO_free>;
using TsVerifyCtx = Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;

inline void freeX509Stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using X509Stack = Owned<STACK_OF(X509), freeX509Stack>;

inline void freeSctStack(STACK_OF(SCT) * s) { SCT_LIST_free(s); }
using SctList = Owned<STACK_OF(SCT), freeSctStack>;

inline void freeGeneralNames(GENERAL_NAMES* n) { GENERAL_NAMES_free(n); }
using GeneralNames = Owned<GENERAL_NAMES, freeGeneralNames>;

// Memory OpenSSL allocated for the caller (the DER an i2d_* function writes,
// the name, header and body of a PEM block): released with OPENSSL_free.
struct MemoryDeleter {
  void operator()(void* p) const { OPENSSL_free(p); }
};
template <class T>
using Memory = std::unique_ptr<T, MemoryDeleter>;

// Sets OpenSSL up for one short-lived process; called first, before any
// other use of OpenSSL, it is a no-op when made later. Nothing is torn down
// at exit: the process's end releases it all at once. Random bytes come from
// the SHA-256 Hash_DRBG of SP 800-90A (256-bit strength, as the default AES
// CTR_DRBG), which needs no cipher: a run that uses none does not pay for
// setting up OpenSSL's ciphers just to seed its generator.
void prepareForOneRun();

// The text of OpenSSL's most recent error on this thread (and clears the
// queue), or `fallback` when the queue is empty.
std::string lastError(const char* fallback);

}  // namespace quillet::ssl
