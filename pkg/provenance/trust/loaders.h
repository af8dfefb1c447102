// The trust material of a run: the log's keys, the CA roots and the
// Certificate Transparency log keys. Each comes from a file an environment
// setting names, else from the trusted-root document QUILLET_TRUSTED_ROOT
// names (see trust/trusted_root.h), else from the TUF repository's targets
// (see trust/trust_root_client.h).
//
// A run builds one TrustSources and hands it down to every check that needs
// trust material; each kind is loaded on its first use and kept for the run.
//
// Diagnostic lines ("**Warning** ...") go to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/certificate.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/net/context.h"
#include "pkg/provenance/sys/debug_account.h"
#include "pkg/provenance/trust/trust_root_client.h"

namespace quillet::trust {

enum class KeyStatus { kActive, kExpired, kUnknown };

// The time a piece of trust material counts for, in seconds since the Unix
// epoch: from `start` to `end`, both inclusive; without an end it stays open.
struct ValidityWindow {
  std::int64_t start = 0;
  std::optional<std::int64_t> end{};

  bool holds(std::int64_t t) const { return t >= start && (!end || t <= *end); }
};

struct TrustedKey {
  crypto::PublicKey key;
  KeyStatus status = KeyStatus::kActive;
  // The time the key counts for; none when its source gives no window (a
  // file named by a setting, a TUF target): the key then counts at any time.
  std::optional<ValidityWindow> validFor{};

  bool validAt(std::int64_t t) const { return !validFor || validFor->holds(t); }
};

// Log ID (lower-case hex SHA-256 of the key's DER SubjectPublicKeyInfo, as
// read) to ECDSA key. std::map: the iteration order is the map's own.
using TrustedLogKeys = std::map<std::string, TrustedKey>;

// Raw SHA-256 of the key's DER SubjectPublicKeyInfo (the RFC 6962 log ID) to key.
using TrustedCtLogKeys = std::map<Bytes, TrustedKey, BytesLess>;

struct CertificateRoots {
  // Self-signed CA certificates: the trust anchors.
  std::vector<crypto::Certificate> roots;
  // The other CA certificates of the same trusted material, offered to path
  // building as untrusted candidates only.
  std::vector<crypto::Certificate> intermediates;
  // The window of each root, in the order of `roots`, when the source gives
  // windows (a trusted root); empty when it gives none: every root counts at
  // any time.
  std::vector<ValidityWindow> rootWindows{};

  // The roots that count at `t` (Unix seconds).
  std::vector<crypto::Certificate> rootsAt(std::int64_t t) const;
};

// Where a run's trust material comes from: the file named for a kind, else
// the trusted-root document `trustedRootFile`, else the trust-root
// repository opened with `repository`.
struct TrustSettings {
  std::optional<std::string> rekorKeyFile{};     // SIGSTORE_REKOR_PUBLIC_KEY
  std::optional<std::string> rootFile{};         // SIGSTORE_ROOT_FILE
  std::optional<std::string> ctLogKeyFile{};     // SIGSTORE_CT_LOG_PUBLIC_KEY_FILE
  std::optional<std::string> trustedRootFile{};  // QUILLET_TRUSTED_ROOT
  TrustRootOptions repository{};

  // The four settings above (unset and empty are the same) and
  // TrustRootOptions::fromEnvironment().
  static TrustSettings fromEnvironment();
};

// The trust material of one run, each kind loaded on first use and kept;
// a failed load is kept too and returned again, and told once to the run's
// debug account ("the log's keys: REASON", "the CA roots: REASON" or "the CT
// log keys: REASON"). Not thread-safe; one per run.
struct TimestampTrust;  // trust/timestamp_trust.h

class TrustSources {
 public:
  // How each kind is loaded: a loader appends the diagnostic lines it would
  // write to `notices`; TrustSources writes them (see below).
  template <class T>
  using Loader = std::function<Result<T>(std::string& notices)>;
  struct Loaders {
    Loader<TrustedLogKeys> logKeys{};
    Loader<CertificateRoots> certificateRoots{};
    Loader<TrustedCtLogKeys> ctLogKeys{};
    // None: no trusted root is read (TimestampTrust::fromTrustedRoot false).
    Loader<std::shared_ptr<const TimestampTrust>> timestampTrust{};
  };
  explicit TrustSources(Loaders loaders, sys::DebugAccount debug = {});

  // The loaders of `settings`; the trusted-root document, when a kind has no
  // file of its own, is read at most once, on first need (no line is written
  // for it); without one the trust-root repository is opened at most once, on
  // first need, under `ctx`. From the document: its ECDSA log keys, its CAs'
  // anchors (their other certificates as intermediates) and its ECDSA and
  // RSA CT keys, each with its window; a CT key whose window ended before
  // `repository.now` is expired.
  static TrustSources fromSettings(const net::Context& ctx, TrustSettings settings, sys::DebugAccount debug = {});
  // fromSettings(ctx, TrustSettings::fromEnvironment(), debug).
  static TrustSources fromEnvironment(const net::Context& ctx, sys::DebugAccount debug = {});
  // Material given outright (a failure too): nothing is read, nothing written.
  // No `timestampTrust`: the run reads no trusted root.
  static TrustSources given(Result<TrustedLogKeys> logKeys, Result<CertificateRoots> roots,
                            Result<TrustedCtLogKeys> ctLogKeys,
                            std::shared_ptr<const TimestampTrust> timestampTrust = nullptr);

  // The log's keys: the key of the PEM file `rekorKeyFile` alone (after
  // "**Warning** Using a non-standard public key for Rekor: PATH\n"), else the
  // targets of usage "Rekor" (fallback "rekor.pub"). The load's lines are
  // written again on every call, as each entry asks anew. Errors: the
  // context's, before the repository is opened; an unreadable file, a key
  // that is not ECDSA; "none of the Rekor public keys have been found"; the
  // trust-root client's errors.
  Result<const TrustedLogKeys*> logKeys();

  // The PEM bundle `rootFile`, else the targets of usage "Fulcio" (fallbacks
  // "fulcio.crt.pem", "fulcio_v1.crt.pem"). Self-signed certificates become
  // `roots`, the others `intermediates`. The load's lines are written once.
  // Errors: "none of the Fulcio roots have been found", and those of reading.
  Result<const CertificateRoots*> certificateRoots();

  // `ctLogKeyFile` (PEM, else DER; PKIX or PKCS #1; announced by a
  // "**Warning**" line), else the targets of usage "CTFE" (fallback
  // "ctfe.pub"). The load's lines are written again on every call, as each
  // certificate asks anew. Error: "none of the CTFE keys have been found".
  Result<const TrustedCtLogKeys*> ctLogKeys();

  // What only a trusted root gives (trust/timestamp_trust.h): from the
  // document `trustedRootFile`, with its second-generation logs; else none
  // when the three key and root files are all given (timestamps unchecked);
  // else the repository's target "trusted_root.json", its logs left out when
  // `rekorKeyFile` is given. The load writes no line. Errors: the
  // document's, the context's, the trust-root client's.
  Result<const TimestampTrust*> timestampTrust();

 private:
  // One kind of material: its loader until it has run, then what it gave.
  template <class T>
  struct Slot {
    const char* what;  // the material, as the debug account names it
    Loader<T> load{};
    std::optional<Result<T>> value{};
    std::string notices{};
  };
  // Runs the slot's loader on first use; writes its lines then, and on
  // every later use when `replay` is set.
  template <class T>
  Result<const T*> get(Slot<T>& slot, bool replay);

  Slot<TrustedLogKeys> logKeys_{"the log's keys"};
  Slot<CertificateRoots> roots_{"the CA roots"};
  Slot<TrustedCtLogKeys> ctLogKeys_{"the CT log keys"};
  Slot<std::shared_ptr<const TimestampTrust>> timestampTrust_{"the timestamp authorities"};
  sys::DebugAccount debug_;
};

}  // namespace quillet::trust
