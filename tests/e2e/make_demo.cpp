// Makes the committed demo under examples/: an artifact, its provenance as a
// bundle and the trusted root that verifies it, from the end-to-end world's
// machinery. Every key (CA, log, CT log, signer) is made here, used, and
// dropped with the process: nothing private is written anywhere.
//
// Usage: e2e_make_demo DIR   (writes DIR/hello, DIR/hello.sigstore.json and
//                             DIR/trusted_root.json)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "tests/e2e/statement_maker.h"
#include "tests/support/bundle_maker.h"
#include "tests/support/fake_log.h"
#include "tests/support/files.h"
#include "tests/support/test_pki.h"
#include "tests/support/trusted_root_writer.h"

namespace quillet::e2e {
namespace {

constexpr const char* kArtifact = "Hello from the quillet demo.\n";
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kTwentyYears = 20 * 365 * kDay;

int makeDemo(const std::filesystem::path& dir) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t signingDay = now - now % kDay;

  const auto ca =
      testpki::TestCa::make({.name = "demo", .notBefore = signingDay, .notAfter = signingDay + kTwentyYears});
  const auto ct = testpki::CtLog::make();
  testing::FakeLog log(testpki::makeEcKey());

  // Signed for github.com/octo/hello by the trusted builder at a release tag.
  testpki::LeafSpec spec;
  spec.uris = {testpki::workflowUri("torvane/brackenforge/.github/workflows/builder_go_vesk3.yml@refs/tags/v1.2.3")};
  spec.extensions = testpki::workflowExtensions("https://token.actions.githubusercontent.com", "push",
                                                "4b825dc642cb6eb9a060e54bf8d69288fbee4904", "octo/hello");
  spec.notBefore = now;
  spec.notAfter = now + 600;
  spec.scts = {{.log = &ct}};
  const auto leaf = ca.issue(spec);

  const std::string hash = hex::encode(crypto::sha256(asBytes(kArtifact)));
  const auto statement = e2e::statement(hash, tagBuild("refs/tags/v1.0.0", "refs/heads/main"));
  const std::string envelope = testpki::envelopeJson(kPayloadType, statement.dump(), {{leaf.key}});

  // Logged as a live log would: after a few entries of others.
  for (int i = 0; i < 3; ++i) log.add("an earlier entry " + std::to_string(i));
  const auto body = base64::decode(testpki::intotoEntryBody(leaf.pem(), envelope));
  if (!body) {
    std::fprintf(stderr, "entry body: %s\n", body.error().message().c_str());
    return 1;
  }
  const auto entry = log.add(toText(*body), hash, now + 60);
  const auto bundle =
      testing::bundleJson(testing::kBundleV03, envelope, {leaf.cert},
                          {testing::bundleEntry(log.record(entry.index, log.size()), log.checkpoint(log.size()))});

  testing::TrustedRootWriter root;
  const testing::TrustedRootWriter::Window fromSigningDay{signingDay};
  root.tlogs.push_back(
      {.key = testpki::publicKeyDer(log.key()), .validFor = fromSigningDay, .baseUrl = "https://log.demo.invalid"});
  root.certificateAuthorities.push_back({.chain = {ca.intermediate(), ca.root()},
                                         .validFor = fromSigningDay,
                                         .organization = "quillet demo",
                                         .commonName = "demo",
                                         .uri = "https://ca.demo.invalid"});
  root.ctlogs.push_back(
      {.key = testpki::publicKeyDer(ct.key), .validFor = fromSigningDay, .baseUrl = "https://ct.demo.invalid"});

  testing::writeFile(dir / "hello", kArtifact);
  testing::writeFile(dir / "hello.sigstore.json", bundle.dump(2) + "\n");
  testing::writeFile(dir / "trusted_root.json", root.text() + "\n");
  return 0;
}

}  // namespace
}  // namespace quillet::e2e

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  return quillet::e2e::makeDemo(argv[1]);
}
