// Writes an end-to-end world for the trust benchmark (bench/trust.sh): one
// genuine entry for the artifact WORLD/app, its provenance WORLD/provenance.json,
// the trust files, and the trust-root mirror with a local copy seeded in
// WORLD/tuf (see tests/e2e/world.h), and the same evidence as a bundle,
// WORLD/provenance.sigstore.json (for bench/bundle.sh). The verification to
// run is:
//   quillet --provenance WORLD/provenance.json --artifact-path WORLD/app
//           --source github.com/octo/app
//
// Usage: bench_e2e_world WORLD   (an existing, empty directory)
#include <cstdio>
#include <exception>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "tests/e2e/statement_maker.h"
#include "tests/e2e/world.h"
#include "tests/support/bundle_maker.h"

int main(int argc, char** argv) {
  using namespace quillet;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s WORLD\n", argv[0]);
    return 2;
  }
  try {
    auto world = e2e::World::make(argv[1]);
    world.trustFromMirror();
    const std::string artifact = "the artifact's bytes\n";
    world.writeFile("app", artifact);
    const std::string hash = hex::encode(crypto::sha256(asBytes(artifact)));
    auto spec = world.leafSpec();
    spec.uris = {testpki::workflowUri("torvane/brackenforge/.github/workflows/builder_go_vesk3.yml@refs/tags/v1.2.3")};
    const auto leaf = world.ca().issue(spec);
    e2e::EntrySpec entry;
    entry.envelope = e2e::World::signedEnvelope(e2e::statement(hash, e2e::branchBuild("refs/heads/main")), leaf.key);
    entry.certPem = leaf.pem();
    entry.searchedBy = hash;
    world.writeFile("provenance.json", entry.envelope);
    const auto index = world.addEntry(entry);
    world.write();
    world.writeFile(
        "provenance.sigstore.json",
        testing::bundleJson(testing::kBundleV03, entry.envelope, {leaf.cert}, {world.bundleEntry(index)}).dump());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_e2e_world: %s\n", e.what());
    return 1;
  }
  return 0;
}
