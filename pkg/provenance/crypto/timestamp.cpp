/*
 * Turns DER bytes into a signed timestamp and later checks it against a message and a set of
 * trusted certificates. Reading settles which of two shapes the input has, a full response or a
 * bare token, and extracts the time. No signature is checked at that point, so the time is only a
 * claim until verify succeeds. verify gives OpenSSL the expected imprint, the anchors and the
 * candidate certificates, and on refusal turns the error queue into one message.
 */
#include "pkg/provenance/crypto/timestamp.h"

#include <openssl/err.h>
#include <openssl/tserr.h>

#include <ctime>
#include <string>

#include "pkg/provenance/codec/rfc3339.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/crypto/x509_path.h"

namespace quillet::crypto {
namespace {

constexpr const char* kUnreadable = "timestamp does not verify: cannot read a time-stamp response or token";
constexpr const char* kNoToken = "timestamp does not verify: the response holds no token";

// The d2i function moves p past what it consumed, so comparing p with the end of the input shows
// whether one object filled it. An object of 100 bytes followed by 1 more gives null, just as
// unparsable input does.
template <class T, class Free>
std::shared_ptr<T> readWhole(ByteView der, T* (*d2i)(T**, const unsigned char**, long), Free free) {
  const unsigned char* p = der.data();
  T* raw = d2i(nullptr, &p, static_cast<long>(der.size()));
  if (raw == nullptr) return nullptr;
  // Ownership is taken before the length check so that the object is freed when trailing bytes
  // lead to a null return.
  std::shared_ptr<T> owned(raw, free);
  if (p != der.data() + der.size()) return nullptr;
  return owned;
}

Result<std::int64_t> unixSeconds(const ASN1_GENERALIZEDTIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
    return fail(ssl::lastError("the token's time cannot be read"));
  }
  // timegm reads the fields as UTC; mktime would shift the result by the machine's local zone.
  return static_cast<std::int64_t>(timegm(&tm));
}

// Why OpenSSL refused the token, read from its error queue (and cleared).
struct Refusal {
  // Stays 0 unless the queue held one of the two reasons that verify words specially.
  int reason = 0;
  std::string text;
  std::string data;  // e.g. the path validation's own reason
};

Refusal takeRefusal() {
  Refusal out;
  const char* data = nullptr;
  int flags = 0;
  for (unsigned long code; (code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0;) {
    const bool known = ERR_GET_LIB(code) == ERR_LIB_TS && (ERR_GET_REASON(code) == TS_R_CERTIFICATE_VERIFY_ERROR ||
                                                           ERR_GET_REASON(code) == TS_R_MESSAGE_IMPRINT_MISMATCH);
    // The first error is kept, and only the first known reason may replace it. With unknown A, an
    // imprint mismatch B and unknown C, A is taken, B replaces it and C is skipped. The loop still
    // runs on, which empties the queue.
    if (!out.text.empty() && (out.reason != 0 || !known)) continue;
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    out.text = buf;
    out.data = data != nullptr && (flags & ERR_TXT_STRING) != 0 ? data : "";
    if (known) out.reason = ERR_GET_REASON(code);
  }
  if (out.text.empty()) out.text = "refused";
  return out;
}

}  // namespace

Result<SignedTimestamp> SignedTimestamp::fromDer(ByteView der) {
  // Input that reads as a response is never retried as a token, so a response without a token gets
  // its own message.
  if (auto response = readWhole(der, d2i_TS_RESP, TS_RESP_free)) {
    // A response that grants nothing (a rejection, "waiting") holds no token.
    const TS_TST_INFO* info = TS_RESP_get_tst_info(response.get());
    if (info == nullptr) return fail(kNoToken);
    auto time = unixSeconds(TS_TST_INFO_get_time(info));
    if (!time) return fail(errorf("timestamp does not verify: %w", time.error()));
    return SignedTimestamp(std::move(response), nullptr, *time);
  }
  // The failed attempt can leave errors in the queue, which must not pass for the reason of a
  // later failure on the token.
  ERR_clear_error();
  auto token = readWhole(der, d2i_PKCS7, PKCS7_free);
  if (!token) {
    ERR_clear_error();
    return fail(kUnreadable);
  }
  ssl::TsTstInfo info(PKCS7_to_TS_TST_INFO(token.get()));
  if (!info) return fail(errorf("timestamp does not verify: %s", ssl::lastError("no time-stamp info in the token")));
  auto time = unixSeconds(TS_TST_INFO_get_time(info.get()));
  if (!time) return fail(errorf("timestamp does not verify: %w", time.error()));
  return SignedTimestamp(nullptr, std::move(token), *time);
}

Status SignedTimestamp::verify(ByteView message, std::span<const Certificate> anchors,
                               std::span<const Certificate> intermediates) const {
  ssl::TsVerifyCtx ctx(TS_VERIFY_CTX_new());
  ssl::X509Store store(X509_STORE_new());
  if (!ctx || !store) return fail(errorf("timestamp does not verify: %s", ssl::lastError("cannot set up")));
  for (const Certificate& anchor : anchors) {
    if (X509_STORE_add_cert(store.get(), anchor.get()) != 1) {
      return fail(errorf("timestamp does not verify: %s", ssl::lastError("cannot add a trusted root")));
    }
  }
  // The authority's path is judged at the time it vouches for, not now.
  X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()), static_cast<time_t>(genTime_));
  auto untrusted = certificateStack(intermediates);
  if (!untrusted) return fail(errorf("timestamp does not verify: %w", untrusted.error()));

  const Sha256Digest digest = sha256(message);
  // The context frees the imprint with OPENSSL_free, so it needs a copy from OpenSSL's allocator,
  // not a pointer into the local digest.
  auto* imprint = static_cast<unsigned char*>(OPENSSL_memdup(digest.data(), digest.size()));
  if (imprint == nullptr) return fail("timestamp does not verify: out of memory");
  // Policy and authority-name checks stay off: OpenSSL 3.0 dereferences
  // the unset policy or name they would compare against.
  TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_SIGNATURE | TS_VFY_VERSION | TS_VFY_IMPRINT);
  TS_VERIFY_CTX_set_imprint(ctx.get(), imprint, static_cast<long>(digest.size()));  // takes `imprint`
  TS_VERIFY_CTX_set_store(ctx.get(), store.release());                              // takes the store
  TS_VERIFY_CTX_set_certs(ctx.get(), untrusted->release());                         // takes the stack

  // takeRefusal reads the whole queue, so an error left by an earlier call would be reported as
  // the reason for this refusal.
  ERR_clear_error();
  // fromDer sets exactly one of the two pointers, so a null response_ means that token_ is there.
  const int ok =
      response_ ? TS_RESP_verify_response(ctx.get(), response_.get()) : TS_RESP_verify_token(ctx.get(), token_.get());
  if (ok == 1) return {};
  const Refusal why = takeRefusal();
  switch (why.reason) {
    case TS_R_CERTIFICATE_VERIFY_ERROR:
      return fail(errorf("timestamp authority not trusted at %s: %s", rfc3339::writeUtc(genTime_),
                         why.data.empty() ? why.text : why.data));
    case TS_R_MESSAGE_IMPRINT_MISMATCH:
      return fail("timestamp imprint does not match the signature");
    default:
      return fail(errorf("timestamp does not verify: %s", why.data.empty() ? why.text : why.text + ": " + why.data));
  }
}

}  // namespace quillet::crypto
