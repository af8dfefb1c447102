// The trust files a run may be given, with the real public-good keys and roots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/trust/loaders.h"
#include "tests/support/test_pki.h"
#include "tests/trust/trust_fixtures.h"

namespace quillet::trust {
namespace {

using ::testing::HasSubstr;
using testing::readVector;
using testing::ScratchDir;

// The IDs under which the loaders file the real keys. For trust/rekor.pub this hex text is the map
// key itself; for trust/ctfe.pub it is the hex form of a raw map key.
constexpr const char* kRekorLogId = "c0d23d6ad406973f9559f3ba2d1ca01f84147d8ffc5b8445c224f98b9591801d";
constexpr const char* kCtfeLogId = "086092f02852ff6845d1d16b27849c456718ac163dc338d26de6bc2206366f72";
// A run's trust material with only the files `settings` names.
TrustSources withFiles(TrustSettings settings) {
  // The warnings belong to the later calls that ask for keys, not to this one, so the tests start
  // capturing standard error after it.
  return TrustSources::fromSettings(net::Context::background(), std::move(settings));
}

// The loader prints this without a line end, so whatever is written next to standard error carries
// on behind it. The expected outputs below depend on that.
constexpr const char* kDerFallbackLine =
    "Failed to decode non-standard public key for verifying SCT using PEM decode, trying as DER";

// Only an ECDSA public key is taken as the log's. A well-formed Ed25519 or RSA key gets as far as
// the check of its type, while a certificate in PEM already fails in parsing.
TEST(LoadersFromEnvironment, RekorKey) {
  ScratchDir dir;
  auto ed25519 = testpki::makeEd25519Key();
  auto rsa = testpki::makeRsaKey();
  struct Case {
    const char* name;
    std::string content;    // empty: the file is not created
    const char* wantError;  // nullptr: must load the real log key
  } cases[] = {
      {"rekor.pub", readVector("trust/rekor.pub"), nullptr},
      {"ed25519.pub", testpki::encodePublicKey(ed25519, "PEM", "SubjectPublicKeyInfo"), "is not an ECDSA key"},
      {"rsa.pub", testpki::encodePublicKey(rsa, "PEM", "SubjectPublicKeyInfo"), "is not an ECDSA key"},
      {"cert.pem", readVector("trust/fulcio_v1.crt.pem"), "parsing Rekor public key"},
      {"missing.pub", "", "no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empty content leaves the path without a file, which is how missing.pub reaches the error
    // from opening it.
    const auto path = c.content.empty() ? dir.path() / c.name : dir.write(c.name, c.content);
    TrustSources trust = withFiles({.rekorKeyFile = path.string()});
    ::testing::internal::CaptureStderr();
    auto keys = trust.logKeys();
    // The warning comes with every row, even for a file that is missing or cannot be parsed, so it
    // is checked before the outcome.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "**Warning** Using a non-standard public key for Rekor: " + path.string() + "\n");
    if (c.wantError == nullptr) {
      ASSERT_TRUE(keys) << keys.error().message();
      ASSERT_EQ((*keys)->size(), 1u);
      // This map is keyed by the log ID as hex text. A bare key file states no status, and its key
      // counts as active.
      EXPECT_EQ((*keys)->begin()->first, kRekorLogId);
      EXPECT_EQ((*keys)->begin()->second.status, KeyStatus::kActive);
    } else {
      ASSERT_FALSE(keys);
      EXPECT_THAT(keys.error().message(), HasSubstr(c.wantError));
    }
  }
}

// A bundle needs at least one root, so a lone intermediate is an error and not an empty set of
// roots. Anything that is not a certificate fails the whole bundle, even behind a good one, as the
// row with trailing garbage shows.
TEST(LoadersFromEnvironment, RootBundleSortsAnchorsFromIntermediates) {
  ScratchDir dir;
  // The real files end without a line feed; a bundle puts one between them.
  const std::string v1 = readVector("trust/fulcio_v1.crt.pem") + "\n";
  const std::string old = readVector("trust/fulcio.crt.pem") + "\n";
  const std::string intermediate = readVector("trust/fulcio_intermediate_v1.crt.pem") + "\n";
  struct Case {
    const char* name;
    std::string bundle;
    // Compared only for the rows that load; the failing rows leave both at 0.
    size_t roots, intermediates;
    const char* wantError;
  } cases[] = {
      // The order in the bundle does not matter.
      {"all", intermediate + v1 + old, 2, 1, nullptr},
      {"root only", v1, 1, 0, nullptr},
      {"intermediate only", intermediate, 0, 0, "none of the Fulcio roots have been found"},
      {"key instead", readVector("trust/rekor.pub"), 0, 0, "parsing certificates"},
      {"trailing garbage", v1 + "garbage\n", 0, 0, "parsing certificates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrustSources trust = withFiles({.rootFile = dir.write("bundle.pem", c.bundle).string()});
    ::testing::internal::CaptureStderr();
    auto roots = trust.certificateRoots();
    // A root file brings no warning, unlike the files for the log's key and the CT log key.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    if (c.wantError == nullptr) {
      ASSERT_TRUE(roots) << roots.error().message();
      EXPECT_EQ((*roots)->roots.size(), c.roots);
      EXPECT_EQ((*roots)->intermediates.size(), c.intermediates);
      // The counts alone would not notice an intermediate that had changed places with a root.
      for (const auto& cert : (*roots)->roots) EXPECT_TRUE(cert.isSelfSigned());
    } else {
      ASSERT_FALSE(roots);
      EXPECT_THAT(roots.error().message(), HasSubstr(c.wantError));
    }
  }
}

// Each kind is read once per run; the per-use warning lines come with every
// use, as each entry and each certificate asks for its keys.
TEST(LoadersFromEnvironment, EachFileIsReadOncePerRun) {
  ScratchDir dir;
  const auto rekor = dir.write("rekor.pub", readVector("trust/rekor.pub"));
  const auto roots = dir.write("roots.pem", readVector("trust/fulcio_v1.crt.pem"));
  // Neither PEM nor a DER key, so this kind fails to load. That lets the test show that a failure
  // is kept for the run just as a success is.
  const auto ctfe = dir.write("ctfe.der", "not PEM");
  TrustSources trust =
      withFiles({.rekorKeyFile = rekor.string(), .rootFile = roots.string(), .ctLogKeyFile = ctfe.string()});
  const std::string rekorLine = "**Warning** Using a non-standard public key for Rekor: " + rekor.string() + "\n";
  const std::string ctLines =
      "**Warning** Using a non-standard public key for verifying SCT: " + ctfe.string() + "\n" + kDerFallbackLine;

  ::testing::internal::CaptureStderr();
  auto firstKeys = trust.logKeys();
  auto firstRoots = trust.certificateRoots();
  auto firstCt = trust.ctLogKeys();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), rekorLine + ctLines);
  ASSERT_TRUE(firstKeys && firstRoots) << "loading failed";
  ASSERT_FALSE(firstCt);

  // The files changed or gone make no difference within the run.
  std::filesystem::remove(rekor);
  // Each change would show if a file were read again: the log's key would fail for want of its
  // file, the bundle would give two roots where the first gave one, and the CT file would now
  // load.
  dir.write("roots.pem", readVector("trust/fulcio.crt.pem") + "\n" + readVector("trust/fulcio_v1.crt.pem"));
  dir.write("ctfe.der", readVector("trust/ctfe.pub"));
  ::testing::internal::CaptureStderr();
  auto keys = trust.logKeys();
  auto again = trust.certificateRoots();
  auto ct = trust.ctLogKeys();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), rekorLine + ctLines);
  ASSERT_TRUE(keys && again);
  EXPECT_EQ(*keys, *firstKeys);
  EXPECT_EQ(*again, *firstRoots);
  EXPECT_EQ((*again)->roots.size(), 1u);
  ASSERT_FALSE(ct);
  EXPECT_EQ(ct.error().message(), firstCt.error().message());
}

// A run's debug account hears of each failed load once, however often the
// material is asked for; the other lines stay as they are.
TEST(LoadersFromEnvironment, DebugAccountHearsOfEachFailedLoadOnce) {
  ScratchDir dir;
  // One missing path serves both the log's key and the roots, so their debug lines give the same
  // reason.
  const auto missing = dir.path() / "missing.pub";
  const auto ctfe = dir.write("ctfe.der", "not a key");
  // Each setting gets a TrustSources of its own, since what has been loaded and reported is kept
  // per run.
  for (bool on : {false, true}) {
    TrustSettings settings{
        .rekorKeyFile = missing.string(), .rootFile = missing.string(), .ctLogKeyFile = ctfe.string()};
    auto trust = TrustSources::fromSettings(net::Context::background(), settings, sys::DebugAccount(on));
    ::testing::internal::CaptureStderr();
    // The second use tells the two kinds of line apart: the warnings come again, the debug lines
    // do not.
    for (int use = 0; use < 2; ++use) {
      EXPECT_FALSE(trust.logKeys());
      EXPECT_FALSE(trust.certificateRoots());
      EXPECT_FALSE(trust.ctLogKeys());
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string rekorLine = "**Warning** Using a non-standard public key for Rekor: " + missing.string() + "\n";
    const std::string ctLines =
        "**Warning** Using a non-standard public key for verifying SCT: " + ctfe.string() + "\n" + kDerFallbackLine;
    const std::string noFile = "open " + missing.string() + ": no such file or directory";
    if (!on) {
      // With the account off, the second Rekor warning follows the DER fallback line without a
      // break. The failed roots leave no line at all, as they have no warning of their own.
      EXPECT_EQ(err, rekorLine + ctLines + rekorLine + ctLines);
      continue;
    }
    // The DER fallback line has no line end of its own; the account's line
    // still starts a line.
    EXPECT_THAT(err, ::testing::StartsWith(rekorLine + "**Debug** trust material: the log's keys: " + noFile + "\n" +
                                           "**Debug** trust material: the CA roots: " + noFile + "\n" + ctLines +
                                           "\n**Debug** trust material: the CT log keys: parsing CT log public key "));
    // The second use adds only the warnings; the leading line feed here is the end of the debug
    // line for the CT keys.
    EXPECT_THAT(err, ::testing::EndsWith("\n" + rekorLine + ctLines));
    // Six line ends come from the first use: the Rekor warning, two debug lines, the CT warning,
    // the break after the fallback line and the third debug line. The second use adds two, one for
    // each warning, and its fallback line adds none.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 8) << err;
  }
}

// The CT log key may come as PEM or DER, as SubjectPublicKeyInfo or, for RSA, in the PKCS#1 form.
// PEM is tried first; when that fails, the loader prints the fallback line and tries DER.
TEST(LoadersFromEnvironment, CtLogKeyFormats) {
  ScratchDir dir;
  const std::string ctfePem = readVector("trust/ctfe.pub");
  auto ctfe = crypto::PublicKey::fromPem(ctfePem);
  ASSERT_TRUE(ctfe);
  // The same key as in the PEM row, encoded again as DER, so both rows must arrive at the same log
  // ID.
  const Bytes ctfeDer = ctfe->spkiDer();
  auto rsa = testpki::makeRsaKey();
  const std::string rsaSpki = testpki::encodePublicKey(rsa, "DER", "SubjectPublicKeyInfo");
  auto rsaKey = crypto::PublicKey::fromDer(asBytes(rsaSpki));
  ASSERT_TRUE(rsaKey);
  // The expected ID is the SHA-256 of the SubjectPublicKeyInfo DER. PKCS#1 bytes hash to something
  // else, so the two pkcs1 rows match only if the loader brings the key into that form before
  // hashing.
  const std::string rsaId = hex::encode(crypto::sha256(rsaKey->spkiDer()));

  struct Case {
    const char* name;
    std::string content;
    bool viaDer;         // the PEM attempt fails first
    std::string wantId;  // hex of the raw log ID; empty: must fail
  } cases[] = {
      {"pem", ctfePem, false, kCtfeLogId},
      {"der", std::string(asText(ctfeDer)), true, kCtfeLogId},
      {"pkcs1 pem", testpki::encodePublicKey(rsa, "PEM", "type-specific"), false, rsaId},
      {"pkcs1 der", testpki::encodePublicKey(rsa, "DER", "type-specific"), true, rsaId},
      {"pkix der rsa", rsaSpki, true, rsaId},
      {"garbage", "not a key", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write("ct.key", c.content);
    TrustSources trust = withFiles({.ctLogKeyFile = path.string()});
    ::testing::internal::CaptureStderr();
    auto keys = trust.ctLogKeys();
    std::string wantStderr = "**Warning** Using a non-standard public key for verifying SCT: " + path.string() + "\n";
    // Garbage comes this way too: the line is printed when PEM fails, before it is known whether
    // DER will do any better.
    if (c.viaDer) wantStderr += kDerFallbackLine;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), wantStderr);
    if (c.wantId.empty()) {
      EXPECT_FALSE(keys);
      continue;
    }
    ASSERT_TRUE(keys) << keys.error().message();
    ASSERT_EQ((*keys)->size(), 1u);
    // This map is keyed by the raw bytes of the ID, unlike the map of the log's keys with its hex
    // text, so the ID is encoded before it is compared.
    EXPECT_EQ(hex::encode((*keys)->begin()->first), c.wantId);
    EXPECT_EQ((*keys)->begin()->second.status, KeyStatus::kActive);
  }
}

}  // namespace
}  // namespace quillet::trust
