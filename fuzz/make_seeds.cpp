// Writes the seeds that need signed material, each a small valid case that
// starts its fuzz target past the parsers: certificate chains with embedded
// SCTs (certificate_check), a certificate of a trusted workflow (identity)
// and TUF repositories with rotations, delegations and a local copy
// (tuf_update). Keys are fresh on each run, so the seeds are made once and
// kept in fuzz/corpus/.
//
// Built with the fuzz targets. Usage: build/fuzz/fuzz/fuzz_make_seeds fuzz/corpus
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/input.h"
#include "tests/support/files.h"
#include "tests/support/test_pki.h"
#include "tests/support/tuf_repo.h"

using namespace quillet;
using testing::TufDelegation;
using testing::TufRepo;
using testing::TufRepoOptions;

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// The instant the TUF seeds are made for; tuf_update_fuzz.cpp's default "now".
constexpr std::int64_t kNow = 1780000000;

std::string der(const crypto::Certificate& cert) { return toText(cert.der()); }

// --- certificate_check and identity ---

void certificateSeeds(const std::filesystem::path& corpus) {
  const auto ca = testpki::TestCa::make();
  const auto ct = testpki::CtLog::make();
  const auto otherCt = testpki::CtLog::make();
  auto chain = [&](const crypto::Certificate& leaf, const testpki::TestCa& issuer) {
    Parts p{{"leaf", der(leaf)}, {"root", der(issuer.root())}};
    if (issuer.hasIntermediate()) p.emplace_back("intermediate", der(issuer.intermediate()));
    return p;
  };
  const auto dir = corpus / "certificate_check";

  testpki::LeafSpec withSct;
  withSct.scts = {{.log = &ct}};
  const auto leaf = ca.issue(withSct);
  auto p = chain(leaf.cert, ca);
  p.emplace_back("ctlog", ct.publicPem());
  testing::writeFile(dir / "sct", fuzz::joinParts(p));
  testing::writeFile(corpus / "identity" / "trusted_workflow.der", der(leaf.cert));

  // Two SCTs, one from a log whose key has expired.
  testpki::LeafSpec twoScts;
  twoScts.scts = {{.log = &ct}, {.log = &otherCt}};
  p = chain(ca.issue(twoScts).cert, ca);
  p.emplace_back("ctlog", ct.publicPem());
  p.emplace_back("ctlog-expired", otherCt.publicPem());
  testing::writeFile(dir / "two_scts", fuzz::joinParts(p));

  // No SCT list; a main-branch ref of the builder's own repository.
  testpki::LeafSpec plain;
  plain.uris = {testpki::workflowUri("torvane/brackenforge/.github/workflows/builder_go_vesk3.yml@refs/heads/main")};
  plain.extensions = testpki::workflowExtensions("https://token.actions.githubusercontent.com", "push",
                                                 "4b825dc642cb6eb9a060e54bf8d69288fbee4904", "torvane/brackenforge");
  const auto mainLeaf = ca.issue(plain);
  testing::writeFile(dir / "no_sct", fuzz::joinParts(chain(mainLeaf.cert, ca)));
  testing::writeFile(corpus / "identity" / "trusted_builder_main.der", der(mainLeaf.cert));

  // Issued by a root directly, with a twin root: two valid paths.
  const auto single = testpki::TestCa::make({.name = "quillet-single", .withIntermediate = false});
  testpki::LeafSpec fromRoot;
  fromRoot.scts = {{.log = &ct}};
  p = chain(single.issue(fromRoot).cert, single);
  p.emplace_back("root", der(single.rootTwin()));
  p.emplace_back("ctlog", ct.publicPem());
  testing::writeFile(dir / "two_roots", fuzz::joinParts(p));

  // An extended key usage other than code signing.
  testpki::LeafSpec server;
  server.extendedKeyUsage = "serverAuth";
  testing::writeFile(dir / "server_auth", fuzz::joinParts(chain(ca.issue(server).cert, ca)));
}

// --- tuf_update ---

Parts repoParts(const TufRepo& repo, const std::string& trustedRoot, const std::map<std::string, std::string>& store,
                std::vector<std::string> find = {}) {
  Parts p{{"now", std::to_string(kNow)}, {"root", trustedRoot}};
  for (const auto& [name, bytes] : repo.files()) {
    if (name.starts_with("targets/")) {
      p.emplace_back("target:" + name.substr(8), bytes);
    } else {
      p.emplace_back("remote:" + name, bytes);
    }
  }
  for (const auto& [name, bytes] : store) p.emplace_back("store:" + name, bytes);
  if (!find.empty()) {
    std::string lines;
    for (const auto& n : find) lines += (lines.empty() ? "" : "\n") + n;
    p.emplace_back("find", lines);
  }
  return p;
}

// The local copy a client keeps after updating from `repo` now.
std::map<std::string, std::string> localCopy(const TufRepo& repo) {
  std::map<std::string, std::string> store;
  for (const char* role : {"root", "timestamp", "snapshot", "targets"}) {
    store[std::string(role) + ".json"] = repo.file(repo.metadataName(role));
  }
  return store;
}

void addSigstoreTargets(TufRepo& repo) {
  repo.addTarget("rekor.pub", "-----BEGIN PUBLIC KEY-----\nrekor\n-----END PUBLIC KEY-----\n",
                 TufRepo::sigstoreCustom("Rekor", "Active"));
  repo.addTarget("ctfe.pub", "-----BEGIN PUBLIC KEY-----\nctfe\n-----END PUBLIC KEY-----\n",
                 TufRepo::sigstoreCustom("CTFE", "Expired"));
  repo.addTarget("fulcio_v1.crt.pem", "-----BEGIN CERTIFICATE-----\nfulcio\n-----END CERTIFICATE-----\n",
                 TufRepo::sigstoreCustom("Fulcio", "Active"));
}

void tufSeeds(const std::filesystem::path& corpus) {
  const testing::TufClock::time_point at{std::chrono::seconds(kNow)};
  const auto dir = corpus / "tuf_update";

  {  // A first update.
    TufRepo repo({.now = at});
    addSigstoreTargets(repo);
    repo.publish();
    testing::writeFile(dir / "first_update", fuzz::joinParts(repoParts(repo, repo.rootJson(1), {}, {"rekor.pub"})));
    // The same repository already in the local copy (no download).
    testing::writeFile(dir / "fresh_copy", fuzz::joinParts(repoParts(repo, repo.rootJson(1), localCopy(repo))));
  }
  {  // Root rotations (two root keys, threshold 2), consistent snapshots, ECDSA keys.
    TufRepo repo({.now = at,
                  .consistentSnapshot = true,
                  .keyKind = testing::TufKeyKind::kEcdsaHexPoint,
                  .rootKeyCount = 2,
                  .rootThreshold = 2});
    addSigstoreTargets(repo);
    repo.publish();
    const auto before = localCopy(repo);
    repo.rotateKeys("root", 2, 2);
    repo.rotateKeys("timestamp");
    repo.publish();
    repo.rotateKeys("snapshot");
    repo.addTarget("trusted_root.json", "{\"mediaType\":\"trust root\"}", TufRepo::sigstoreCustom("Unknown", "Active"));
    repo.publish();
    testing::writeFile(dir / "rotation", fuzz::joinParts(repoParts(repo, repo.rootJson(1), before)));
  }
  {  // Delegations: a terminating role by path, one by hash prefix, one nested.
    TufRepo repo({.now = at, .consistentSnapshot = true});
    addSigstoreTargets(repo);
    repo.delegate("targets", TufDelegation{.name = "keys", .paths = {"keys/*", "*.pub"}, .terminating = true});
    repo.delegate("targets",
                  TufDelegation{.name = "hashed", .pathHashPrefixes = {"0", "1", "2", "3", "4", "5", "6", "7"}});
    repo.delegate("keys", TufDelegation{.name = "keys/nested", .paths = {"keys/n/*"}, .keyCount = 2, .threshold = 2});
    repo.addTarget("keys/a.pub", "a", nullptr, "keys");
    repo.addTarget("keys/n/b.pub", "b", TufRepo::sigstoreCustom("Rekor", "Active"), "keys/nested");
    repo.addTarget("h/c.pem", "c", nullptr, "hashed");
    repo.publish();
    testing::writeFile(
        dir / "delegations",
        fuzz::joinParts(repoParts(repo, repo.rootJson(1), {}, {"keys/n/b.pub", "h/c.pem", "keys/a.pub", "missing"})));
  }
  {  // Rollback: the local copy is newer than what the mirror serves.
    TufRepo repo({.now = at, .metaHashes = false});
    addSigstoreTargets(repo);
    repo.publish();
    const std::map<std::string, std::string> served = repo.files();
    repo.removeTarget("ctfe.pub");
    repo.publish();
    auto store = localCopy(repo);
    store.erase("root.json");
    // Expire the local timestamp so that the mirror is asked.
    Parts p = repoParts(repo, repo.rootJson(1), store);
    Parts old;
    for (auto& [name, bytes] : p) {
      if (name.starts_with("remote:") || name.starts_with("target:")) continue;
      old.emplace_back(name, bytes);
    }
    for (const auto& [name, bytes] : served) {
      old.emplace_back(name.starts_with("targets/") ? "target:" + name.substr(8) : "remote:" + name, bytes);
    }
    old.front().second = std::to_string(kNow + 2 * 86400);
    testing::writeFile(dir / "rollback", fuzz::joinParts(old));
  }
  {  // A target whose served bytes do not match its length and hashes.
    TufRepo repo({.now = at});
    addSigstoreTargets(repo);
    repo.publish();
    repo.setFile(repo.targetPath("rekor.pub"), "-----BEGIN PUBLIC KEY-----\nrekor!\n-----END PUBLIC KEY-----\n");
    testing::writeFile(dir / "bad_target", fuzz::joinParts(repoParts(repo, repo.rootJson(1), {}, {"rekor.pub"})));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  try {
    certificateSeeds(corpus);
    tufSeeds(corpus);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
