// Small helpers of the trust tests: a scratch directory, environment
// settings that undo themselves, and key files in the formats loaders read.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <openssl/encoder.h>
#include <openssl/evp.h>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/ssl.h"
#include "pkg/provenance/trust/local_files.h"
#include "tests/support/files.h"

namespace quillet::trust::testing {

using quillet::testing::readVector;

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-trust-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    // Restore write permission first: some tests take it away.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, std::string_view data) const {
    const auto p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    (void)writeFileAtomic(p, data);
    return p;
  }

 private:
  std::filesystem::path path_;
};

// Sets (or, with std::nullopt, unsets) environment variables for the
// lifetime of the object and restores the previous values afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
      apply(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) apply(name.c_str(), value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void apply(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// A freshly generated key of the given OpenSSL algorithm ("ED25519",
// "RSA", "EC" with P-256).
inline ssl::PKey generateKey(const char* algorithm) {
  if (std::string_view(algorithm) == "EC") return ssl::PKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (std::string_view(algorithm) == "RSA") return ssl::PKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  return ssl::PKey(EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm));
}

// The public half of `key` as "PEM" or "DER", in the "SubjectPublicKeyInfo"
// or "type-specific" (PKCS #1 for RSA) structure.
inline std::string encodePublicKey(EVP_PKEY* key, const char* format, const char* structure) {
  ssl::Owned<OSSL_ENCODER_CTX, OSSL_ENCODER_CTX_free> ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, format, structure, nullptr));
  unsigned char* data = nullptr;
  size_t len = 0;
  if (!ctx || OSSL_ENCODER_to_data(ctx.get(), &data, &len) != 1) return {};
  std::string out(reinterpret_cast<char*>(data), len);
  OPENSSL_free(data);
  return out;
}

}  // namespace quillet::trust::testing
