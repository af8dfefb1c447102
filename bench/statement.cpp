// The provenance path of one verification without the transparency log:
// read the provenance file, parse the envelope, check its signature as the
// signature search does, run the claim stage and print the statement.
// Used by bench/statement.sh.
//
//   bench_statement make MIB DIR [SHAPE]
//                                  writes DIR/provenance.json (a signed
//                                  envelope whose statement is about MIB MiB,
//                                  mostly SHAPE) and DIR/key.pem. SHAPE:
//                                  materials (the default), subjects (empty
//                                  ones after the first), environment
//                                  (members of a few bytes)
//   bench_statement verify DIR     verifies them; the statement goes to
//                                  standard output
//
// Built with QUILLET_BENCH_BEFORE, the signature step is the one of the
// tree before the canonical text was dropped (written, then parsed again).
#include "pkg/provenance/statement.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmd/quillet/verify.h"
#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/dsse.h"
#include "pkg/provenance/sys/output.h"

namespace {

using namespace quillet;
using internal::canonicalEnvelopeText;
using internal::dssePae;
using internal::verifyDsseEnvelope;

// The SHA-256 of empty input. statementOf writes it as the first subject's digest and verifyIn
// passes it as the artifact's hash, so the two sides agree without an artifact file.
constexpr std::string_view kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The signature covers this type through the PAE, and the envelope repeats it as payloadType. Both
// must come from the same constant, or the signature would not fit the envelope.
constexpr std::string_view kType = "application/vnd.in-toto+json";

int die(const std::string& why) {
  sys::writeStderr("bench_statement: " + why + "\n");
  return 1;
}

// The whole file in one buffer of its size, as quillet reads it.
bool readFile(const std::string& path, Bytes& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // The spare byte leaves room for the read that returns 0 at the end of the file. Should the file
  // grow meanwhile, the buffer fills up, the next read has a count of 0 and the loop still ends.
  out.resize(static_cast<size_t>(st.st_size) + 1);
  size_t used = 0;
  while (true) {
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  // Drops at least the spare byte, so the parsers see just the bytes that were read.
  out.resize(used);
  return true;
}

bool writeFile(const std::string& path, std::string_view text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result counts too, because buffered bytes may fail to reach the file only at this point.
  return std::fclose(f) == 0 && ok;
}

// Builds the JSON by plain concatenation, growing one list until the text is about `bytes` long. A
// shape without a branch of its own, "materials" included, skips both padding loops and leaves all
// the growth to the materials loop at the end.
std::string statementOf(size_t bytes, std::string_view shape) {
  std::string s =
      R"({"_type":"https://in-toto.io/Statement/v0.1","predicateType":"https://vesk.example/provenance/v0.2",)"
      R"("subject":[{"name":"artifact","digest":{"sha256":")" +
      std::string(kEmptyHash) + R"("}})";
  // The padding loops stop this far short of the target to leave room for what is appended after
  // them. For 1 MiB (1048576 bytes) they end once the text has 1047676 bytes or more.
  const size_t fixed = 900;  // the statement's other members
  if (shape == "subjects") {
    while (s.size() + fixed < bytes) s += ",{}";
  }
  s += R"(],"predicate":{"builder":{"id":"https://example.test/builder"},)"
       R"("buildType":"https://example.test/type","invocation":{"configSource":{"uri":"git+https://example.test/repo",)"
       R"("digest":{"sha1":"abc"},"entryPoint":"w.yml"},"parameters":{},"environment":{"github_ref_type":"tag",)"
       R"("github_ref":"refs/tags/v1.2.3","github_base_ref":"refs/heads/main","github_event_name":"push")";
  if (shape == "environment") {
    // The counter keeps the member names distinct (e0, e1, ...), so the object has no duplicate
    // keys.
    for (size_t i = 0; s.size() + fixed < bytes; ++i) s += ",\"e" + std::to_string(i) + "\":0";
  }
  s += R"(}},)"
       R"("metadata":{"buildInvocationID":"1-1","buildStartedOn":"2023-01-31T12:00:00Z","reproducible":false},)"
       R"("materials":[)";
  // Runs for every shape: it writes at least one material, then tops the text up to `bytes`. With
  // the other shapes only the small remainder is left for it.
  for (size_t i = 0; i == 0 || s.size() < bytes; ++i) {
    if (i > 0) s += ",";
    char digest[41];
    // Forty hex digits, the length of a SHA-1, and the terminating NUL fill the 41 bytes. Entry 0
    // gets forty zeros, entry 1 gets 32 zeros and then 9e3779b1.
    std::snprintf(digest, sizeof digest, "%040zx", i * 2654435761u);
    s += R"({"uri":"git+https://github.com/example/dependency-)" + std::to_string(i) +
         R"(@refs/heads/main","digest":{"sha1":")" + digest + R"("}})";
  }
  return s + "]}}";
}

// Signs the statement's PAE with a new P-256 key and writes the envelope and the public key. The
// private key is never stored, so each run yields a new pair of files that only fit each other.
int make(size_t mib, const std::string& dir, std::string_view shape) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) return die("no key");
  const std::string statement = statementOf(mib << 20, shape);
  const Bytes pae = dssePae(kType, asBytes(statement));
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t sigLen = 0;
  // With a null buffer EVP_DigestSign only reports the largest size the signature can have. The
  // second call takes that size as the buffer's capacity and replaces it with the length written,
  // which for DER-encoded ECDSA can be smaller, hence the resize.
  if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(md, nullptr, &sigLen, pae.data(), pae.size()) != 1) {
    return die("cannot sign");
  }
  Bytes sig(sigLen);
  if (EVP_DigestSign(md, sig.data(), &sigLen, pae.data(), pae.size()) != 1) return die("cannot sign");
  sig.resize(sigLen);
  EVP_MD_CTX_free(md);
  // No escaping is needed: the type is a constant without special characters, and base64 text
  // contains neither quotation marks nor backslashes.
  const std::string envelope = R"({"payloadType":")" + std::string(kType) + R"(","payload":")" +
                               base64::encode(asBytes(statement)) + R"(","signatures":[{"keyid":"","sig":")" +
                               base64::encode(sig) + R"("}]})";
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* pem = nullptr;
  // `pem` points into the BIO's own memory, so the key file has to be written before BIO_free.
  const long pemLen = BIO_get_mem_data(bio, &pem);
  const bool ok = writeFile(dir + "/provenance.json", envelope) &&
                  writeFile(dir + "/key.pem", std::string_view(pem, static_cast<size_t>(pemLen)));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return ok ? 0 : die("cannot write to " + dir);
}

int verifyIn(const std::string& dir) {
  Bytes pem;
  Bytes provenance;
  if (!readFile(dir + "/key.pem", pem) || !readFile(dir + "/provenance.json", provenance)) {
    return die("cannot read " + dir);
  }
  auto key = crypto::PublicKey::fromPem(asText(pem));
  if (!key) return die(key.error().message());
  auto verifier = crypto::SignatureVerifier::forKey(*key);
  if (!verifier) return die(verifier.error().message());

#ifdef QUILLET_BENCH_BEFORE
  // The two builds differ in three places: this parse, the signature step and the final output.
  // The claim stage is common to both, so a measured difference comes from those three.
  auto env = EnvelopeFromBytes(provenance);
#else
  auto env = EnvelopeViewingBytes(provenance);
#endif
  if (!env) return die(env.error().message());
#ifdef QUILLET_BENCH_BEFORE
  auto text = canonicalEnvelopeText(*env);
  if (!text) return die(text.error().message());
  if (auto s = verifyDsseEnvelope(*text, *verifier); !s) return die(s.error().message());
#else
  if (auto s = CanonicalEnvelopeCheck(*env).verify(*verifier); !s) return die(s.error().message());
#endif
  // These expectations mirror what statementOf writes: the first subject's digest, refs/heads/main
  // and refs/tags/v1.2.3. A change on one side needs the same change on the other.
  auto statement = runClaimStage(*env, kEmptyHash, "main", std::string_view("v1.2.3"), std::nullopt);
  if (!statement) return die(statement.error().message());
#ifdef QUILLET_BENCH_BEFORE
  statement->push_back('\n');
  sys::writeStdout(asText(*statement));
#else
  if (auto s = sys::writeLine(1, asText(*statement)); !s) return die(s.error().message());
#endif
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && (argc == 4 || argc == 5)) {
    // A size of 0 is accepted and gives the smallest statement, with one subject and one material.
    return make(std::strtoul(argv[2], nullptr, 10), argv[3], argc == 5 ? argv[4] : "materials");
  }
  if (mode == "verify" && argc == 3) return verifyIn(argv[2]);
  return die("usage: bench_statement make MIB DIR [SHAPE] | bench_statement verify DIR");
}
