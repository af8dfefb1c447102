#include "tests/e2e/world.h"

#include <cstdio>
#include <fstream>

#include "pkg/provenance/codec/base64.h"
#include "tests/e2e/statement_maker.h"
#include "tests/support/fake_log.h"

namespace quillet::e2e {

namespace fs = std::filesystem;

World World::make(std::filesystem::path dir) {
  testpki::TestCa::Options tlsOptions;
  tlsOptions.name = "quillet-e2e-tls";
  tlsOptions.withIntermediate = false;
  return World(std::move(dir), testpki::TestCa::make(), testpki::CtLog::make(), testpki::makeEcKey(),
               testpki::TestCa::make(tlsOptions));
}

testpki::LeafSpec World::leafSpec() const {
  testpki::LeafSpec spec;
  testpki::SctSpec sct;
  sct.log = &ct_;
  spec.scts = {sct};
  return spec;
}

std::string World::signedEnvelope(const nlohmann::json& statement, const testpki::Key& key) {
  return testpki::envelopeJson(kPayloadType, statement.dump(), {{key}});
}

std::int64_t World::addEntry(const EntrySpec& spec) {
  // The log stores the proposed entry's bytes and serves them in base64.
  const auto body = base64::decode(testpki::intotoEntryBody(spec.certPem, spec.envelope, spec.apiVersion));
  if (!body) throw std::runtime_error("entry body: " + body.error().message());
  entries_.push_back({{"body", toText(*body)},
                      {"searchedBy", spec.searchedBy},
                      {"integratedTime", spec.integratedTime},
                      {"corruptInclusionProof", spec.corruptInclusionProof},
                      {"foreignEntryTimestamp", spec.foreignEntryTimestamp}});
  return kEarlierEntries + static_cast<std::int64_t>(entries_.size()) - 1 + testing::FakeLog::kGlobalIndexOffset;
}

std::filesystem::path World::writeFile(const std::string& name, const std::string& content) const {
  const auto path = dir_ / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  return path;
}

void World::write() const {
  writeFile("hosts", std::string("127.0.0.1 localhost ") + kLogHost + "\n");
  // The TLS CA as the system's bundle and under its hashed name.
  fs::create_directories(dir_ / "certs");
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "tuf");
  const std::string tlsCaPem = testpki::certPem(tlsCa_.root());
  writeFile("certs/ca-certificates.crt", tlsCaPem);
  char hashed[32];
  std::snprintf(hashed, sizeof hashed, "certs/%08lx.0", X509_subject_name_hash(tlsCa_.root().get()));
  writeFile(hashed, tlsCaPem);
  testpki::LeafSpec tlsLeaf;
  tlsLeaf.uris = {};
  tlsLeaf.dnsNames = {kLogHost};
  tlsLeaf.extensions = {};
  tlsLeaf.extendedKeyUsage = "serverAuth";
  tlsLeaf.notBefore = testpki::kCaNotBefore;
  tlsLeaf.notAfter = testpki::kCaNotAfter;
  const auto tls = tlsCa_.issue(tlsLeaf);
  writeFile("tls-chain.pem", tls.pem());
  writeFile("tls-key.pem", testpki::privateKeyPem(tls.key));

  writeFile("rekor.pub", testpki::publicKeyPem(logKey_));
  writeFile("fulcio-roots.pem", trustIntermediate_ ? testpki::certsPem({ca_.root(), ca_.intermediate()})
                                                   : testpki::certPem(ca_.root()));
  writeFile("ctfe.pub", ct_.publicPem());

  writeFile("log-key.pem", testpki::privateKeyPem(logKey_));
  const nlohmann::json log = {
      {"earlierEntries", kEarlierEntries},
      {"entries", entries_},
      {"extraLeaves", extraLeaves_},
      {"foreignCheckpointKey", foreignCheckpointKey_},
  };
  writeFile("log.json", log.dump(1));
}

Result<RunResult> World::run(const std::vector<std::string>& args, StdoutTo stdoutTo) const {
  write();
  return runQuillet(dir_, args, stdoutTo);
}

}  // namespace quillet::e2e
