/*
 * Makes timestamp tokens by driving the openssl command line under a fixed clock. make() builds a
 * root that directly issues one leaf, and stamp() lays out the config, serial, certificate and key
 * in a scratch directory and runs a query step and a reply step there. The reply step reads the
 * q.tsq that the query step wrote, so their order matters. A nonzero exit of either step throws.
 */
#include "tests/support/test_tsa.h"

#include <ctime>
#include <stdexcept>
#include <vector>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace quillet::testtsa {
namespace {

// The serial path is relative, so openssl must run in the directory where stamp() wrote that file.
constexpr const char* kConfig = R"([ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = ./serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.3.6.1.4.1.57264.2
digests = sha256
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
)";

void run(const testing::ScratchDir& dir, std::vector<std::string> args, const std::string& clock) {
  testing::ChildSpec child;
  child.program = "/usr/bin/faketime";
  child.args = {"-f", clock, "/usr/bin/openssl"};  // an absolute time: the clock stands still
  child.args.insert(child.args.end(), args.begin(), args.end());
  child.workDir = dir.path();
  // clockAt() writes UTC without naming a zone; read in another zone, the token's time would shift
  // by that offset.
  child.env = {{"TZ", "UTC"}};
  const auto outcome = testing::runChild(child);
  if (outcome.status != 0) throw std::runtime_error("openssl ts failed: " + outcome.err);
}

// For example, 1700000060 gives "2023-11-14 22:14:20".
std::string clockAt(std::int64_t at) {
  const auto t = static_cast<std::time_t>(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

TestTsa TestTsa::make(const TsaSpec& spec) {
  auto ca = testpki::TestCa::make(
      {.name = spec.name, .notBefore = spec.rootNotBefore, .notAfter = spec.rootNotAfter, .withIntermediate = false});
  testpki::LeafSpec leaf;
  // LeafSpec starts out with a workflow URI and workflow extensions; clearing both leaves a leaf
  // without them.
  leaf.uris = {};
  leaf.extensions = {};
  leaf.notBefore = spec.leafNotBefore;
  leaf.notAfter = spec.leafNotAfter;
  leaf.extendedKeyUsage = spec.extendedKeyUsage;
  auto issued = ca.issueFromRoot(leaf);
  return TestTsa(ca.root(), issued.cert, issued.key);
}

Bytes TestTsa::stamp(ByteView message, std::int64_t at, const StampSpec& spec) const {
  testing::ScratchDir dir("quillet-tsa");
  dir.write("tsa.cnf", kConfig);
  // Each call starts again from this value, so tokens from separate calls do not get distinct
  // serial numbers.
  dir.write("serial", "01\n");
  dir.write("leaf.pem", testpki::certPem(leaf_));
  dir.write("key.pem", testpki::privateKeyPem(leafKey_));
  const auto digest = crypto::sha256(message);
  std::vector<std::string> query = {"ts",        "-query", "-sha256", "-digest", hex::encode(digest),
                                    "-no_nonce", "-out",   "q.tsq"};
  if (spec.embedCertificate) query.push_back("-cert");
  run(dir, query, clockAt(at));
  std::vector<std::string> reply = {"ts",      "-reply",   "-config", "tsa.cnf", "-queryfile", "q.tsq",
                                    "-signer", "leaf.pem", "-inkey",  "key.pem", "-out",       "r.tsr"};
  if (spec.tokenOnly) reply.push_back("-token_out");
  run(dir, reply, clockAt(at));
  const std::string der = testing::readFile(dir.path() / "r.tsr");
  return Bytes(der.begin(), der.end());
}

}  // namespace quillet::testtsa
