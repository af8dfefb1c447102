#include "pkg/provenance/crypto/ssh_key_id.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/files.h"

namespace quillet::crypto {
namespace {

using quillet::testing::readVector;

// Expected IDs were computed independently (the SSH tool's own fingerprints
// of the converted keys; Ed25519 by hand from the RFC 8709 encoding).
constexpr const char* kP384 = R"(-----BEGIN PUBLIC KEY-----
MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAENY6//i73C7rfHu4LM/gmZsST94MqwxrI
s/8tLKX/XaV/wDVkefXZ0jGRUbPpoO0ywtFc6b4dnFJhVL54HolusmTvmPWfYspC
2d3c5IjGv7uKDSmmJNIibLj6s1qy8hKH
-----END PUBLIC KEY-----
)";
// Its X coordinate starts with a zero byte: the point must keep full width.
constexpr const char* kP521 = R"(-----BEGIN PUBLIC KEY-----
MIGbMBAGByqGSM49AgEGBSuBBAAjA4GGAAQASHAQDeH9p00JfB2XhkK7u6oPe/DR
Y3UE+bZNNFOAPaDb6XSgSj2bTQYXmEMxtz5rHK8FSjCpwUR7Fs+1pdyL/04AioPg
dVWLQVNouA8R1I3ZnB4eT/lqoMuW090vj00Q4dUPAny8sBhSaKmcs2+AsmV8nMCi
pvqwcDlQAk5qCsVEG80=
-----END PUBLIC KEY-----
)";
constexpr const char* kEd25519 = R"(-----BEGIN PUBLIC KEY-----
MCowBQYDK2VwAyEAIUTajiOxM7gCrdK2bLat1u0N8dMXYBk+waCz+P6sCgE=
-----END PUBLIC KEY-----
)";
constexpr const char* kSecp256k1 = R"(-----BEGIN PUBLIC KEY-----
MFYwEAYHKoZIzj0CAQYFK4EEAAoDQgAE45iT7OS2oNUk8NPlFZI/CjfTDuMdvNtS
b+uQRfZSxUmLCQIMXCNQUNCwx6CAIM7Y991GIUrb8+jAjjCj62CW0w==
-----END PUBLIC KEY-----
)";

TEST(SshKeyId, MatchesIndependentFingerprints) {
  struct Case {
    const char* name;
    Result<PublicKey> key;
    std::string want;
  };
  const Case cases[] = {
      {"P-256", PublicKey::fromPem(readVector("trust/rekor.pub")),
       "SHA256:3c/aQzddM5CCn+rVIs3CRpGNB0njjr0HqGKHLn8rxsg"},
      {"P-384", PublicKey::fromPem(kP384), "SHA256:772OrcN0dL/qv1OuufcV4AgO6YqAdGRmy7o3XUVFbrU"},
      {"P-521", PublicKey::fromPem(kP521), "SHA256:TLxB01JH+xWJuF3RPpXR6Ad9xZZQ77Pv13dVnlEIWh0"},
      {"RSA-4096", PublicKey::fromDer(asBytes(readVector("sct/staging-ctfe-test.pkcs1-rsa.der"))),
       "SHA256:6KeM3UROw97fQW5HG3tlJFI+svVutI6SctX6Pc6yoTE"},
      {"Ed25519", PublicKey::fromPem(kEd25519), "SHA256:9BWpzLs49Fw6KmKKZoLVJZO6G77nGE19umO5cp+X3tI"},
      // A curve SSH has no name for: no SSH form, empty ID.
      {"secp256k1", PublicKey::fromPem(kSecp256k1), ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.key.has_value()) << c.name << ": " << c.key.error().message();
    EXPECT_EQ(sshKeyId(*c.key), c.want) << c.name;
  }
}

}  // namespace
}  // namespace quillet::crypto
