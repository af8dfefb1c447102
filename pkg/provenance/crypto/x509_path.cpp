/*
 * Builds and checks a certificate path with OpenSSL, then applies a code-signing rule of its own
 * to the result. Each validation uses a fresh store that holds just the given anchors, with the
 * intermediates passed separately as untrusted candidates. The chain that comes back is mapped to
 * the caller's own Certificate objects by X509 address, which is what lets anchoredIn compare
 * identities later. The candidate stack is also used outside path validation, by the timestamp
 * check.
 */
#include "pkg/provenance/crypto/x509_path.h"

#include <optional>

#include "pkg/provenance/crypto/ssl.h"

namespace quillet::crypto {
namespace {

// Code signing, or any usage, for every certificate that lists usages.
Status checkExtendedKeyUsage(const CertificatePath& path) {
  // The loop includes the anchor at the end of the path. A certificate without the extension
  // passes; one that has it passes only if a wanted bit is set, so a mask of 0 fails.
  for (size_t i = 0; i < path.size(); ++i) {
    X509* cert = path[i].get();
    if ((X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) == 0) continue;
    if ((X509_get_extended_key_usage(cert) & (XKU_CODE_SIGN | XKU_ANYEKU)) == 0) {
      return fail(errorf("certificate %d of the chain does not allow code signing", i));
    }
  }
  return {};
}

// The certificate among those offered that OpenSSL put at a place of the
// path. The store holds only the anchors and looks nothing up elsewhere, so
// every certificate of a path is one offered.
std::optional<Certificate> offered(const X509* x, const Certificate& leaf, std::span<const Certificate> anchors,
                                   std::span<const Certificate> intermediates) {
  // Addresses are compared, not contents. This works because the store and the stack hold
  // references to the offered X509 objects rather than copies.
  if (x == leaf.get()) return leaf;
  for (const auto& group : {anchors, intermediates}) {
    for (const Certificate& c : group) {
      if (x == c.get()) return c;
    }
  }
  return std::nullopt;
}

// The chain OpenSSL built, as the certificates it was built from.
Result<CertificatePath> asOffered(STACK_OF(X509) * chain, const Certificate& leaf, std::span<const Certificate> anchors,
                                  std::span<const Certificate> intermediates) {
  CertificatePath path;
  // OpenSSL orders the chain from the leaf to the anchor, and the loop keeps that order.
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    auto cert = offered(sk_X509_value(chain, i), leaf, anchors, intermediates);
    if (!cert) return fail("certificate chain: a certificate that was not offered");
    path.push_back(std::move(*cert));
  }
  return path;
}

}  // namespace

Result<ssl::X509Stack> certificateStack(std::span<const Certificate> intermediates) {
  ssl::X509Stack untrusted(sk_X509_new_null());
  if (!untrusted) return fail(ssl::lastError("cannot set up path validation"));
  for (const Certificate& c : intermediates) {
    if (X509_up_ref(c.get()) != 1) return fail(ssl::lastError("cannot add an intermediate"));
    // Holds the extra reference until the push succeeds, so a failed push drops it again. Without
    // the up-ref, freeing the stack would release a reference that the caller's Certificate still
    // counts on.
    ssl::X509Ptr ref(c.get());
    if (sk_X509_push(untrusted.get(), ref.get()) <= 0) return fail(ssl::lastError("cannot add an intermediate"));
    (void)ref.release();  // the stack owns the reference now
  }
  return untrusted;
}

Result<CertificatePath> validateCodeSigningPath(const Certificate& leaf, std::span<const Certificate> anchors,
                                                std::span<const Certificate> intermediates, std::int64_t at) {
  ssl::X509Store store(X509_STORE_new());
  ssl::X509StoreCtx ctx(X509_STORE_CTX_new());
  if (!store || !ctx) return fail(ssl::lastError("cannot set up path validation"));
  for (const Certificate& anchor : anchors) {
    if (X509_STORE_add_cert(store.get(), anchor.get()) != 1) return fail(ssl::lastError("cannot add a trusted root"));
  }
  auto untrusted = certificateStack(intermediates);
  if (!untrusted) return fail(untrusted.error());
  // The context only borrows the store, the leaf and the stack, so they must stay alive until
  // verification is done.
  if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted->get()) != 1) {
    return fail(ssl::lastError("cannot set up path validation"));
  }
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), static_cast<time_t>(at));
  if (X509_verify_cert(ctx.get()) != 1) {
    // The message is taken from the context's own error code, not from the error queue.
    const int err = X509_STORE_CTX_get_error(ctx.get());
    ssl::lastError("");
    return fail(errorf("certificate chain: %s", X509_verify_cert_error_string(err)));
  }
  // get1 returns a new stack with its own references, which this wrapper frees.
  ssl::X509Stack chain(X509_STORE_CTX_get1_chain(ctx.get()));
  if (!chain) return fail(ssl::lastError("certificate chain: no chain built"));
  auto path = asOffered(chain.get(), leaf, anchors, intermediates);
  if (!path) return fail(path.error());
  // Usages are checked only on the one path OpenSSL built; if it fails here, no other path is
  // tried.
  if (auto st = checkExtendedKeyUsage(*path); !st) return fail(st.error());
  return path;
}

bool completesPath(const Certificate& root, const Certificate& leaf, std::span<const Certificate> intermediates,
                   std::int64_t at) {
  const X509_NAME* name = X509_get_subject_name(root.get());
  // Comparing names is cheap next to a full validation, so it filters out unrelated roots first. A
  // match proves nothing by itself; the validation below, with this root as the only anchor,
  // decides.
  bool namedAsIssuer = X509_NAME_cmp(name, X509_get_issuer_name(leaf.get())) == 0;
  for (const Certificate& c : intermediates) {
    namedAsIssuer = namedAsIssuer || X509_NAME_cmp(name, X509_get_issuer_name(c.get())) == 0;
  }
  return namedAsIssuer && validateCodeSigningPath(leaf, std::span(&root, 1), intermediates, at).has_value();
}

bool anchoredIn(const CertificatePath& path, const Certificate& root) {
  return !path.empty() && path.back().get() == root.get();
}

}  // namespace quillet::crypto
