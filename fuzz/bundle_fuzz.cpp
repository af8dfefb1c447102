// A bundle from outside: recognition, the structure reader, then the whole
// bundle road of the trust stage (every entry's body, proofs, timestamps and
// certificate) with fixed trust material and no network. The input is one
// bundle file's bytes; the material is the union of the trusted-root
// documents of tests/vectors (the production one and the bundles' own), so
// that each seed reaches as far as it does in the tests.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/bundle/reader.h"
#include "pkg/provenance/bundle/recognition.h"
#include "pkg/provenance/bundle/verification.h"
#include "pkg/provenance/trust/timestamp_trust.h"
#include "pkg/provenance/trust/trusted_root.h"

using namespace quillet;
using fuzz::require;

namespace {

// CT keys count as active at the time the seeds were made.
constexpr std::int64_t kNow = 1734374576;

trust::TrustedRoot loadRoot(const std::string& rel) {
  auto root = trust::TrustedRoot::fromFile(std::string(QUILLET_VECTORS_DIR) + "/" + rel);
  require(root.has_value(), "the fixed trusted roots read");
  return std::move(*root);
}

// Every log, authority and CT log of the fixed documents, read once.
const trust::TrustedRoot& fixedRoot() {
  static const trust::TrustedRoot merged = [] {
    trust::TrustedRoot all = loadRoot("trust/trusted_root.json");
    for (const char* rel : {"bundles/intoto-with-custom-trust-root/trusted_root.json",
                            "bundles/rekor2-dsse-happy-path/trusted_root.json"}) {
      trust::TrustedRoot more = loadRoot(rel);
      for (auto& log : more.tlogs) all.tlogs.push_back(std::move(log));
      for (auto& ca : more.certificateAuthorities) all.certificateAuthorities.push_back(std::move(ca));
      for (auto& log : more.ctlogs) all.ctlogs.push_back(std::move(log));
      for (auto& tsa : more.timestampAuthorities) all.timestampAuthorities.push_back(std::move(tsa));
    }
    return all;
  }();
  return merged;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const trust::TrustedRoot& root = fixedRoot();
  auto recognised = bundle::recogniseBundle(ByteView(data, size));
  if (!recognised) {
    require(!recognised.error().message().empty(), "a refused media type says why");
    return 0;
  }
  if (!*recognised) return 0;
  auto read = bundle::readBundle(**recognised);
  if (!read) require(!read.error().message().empty(), "a refused bundle says why");
  // Material given outright: nothing is fetched.
  auto trust =
      trust::TrustSources::given(root.logKeys(), root.certificateRoots(), root.ctLogKeys(kNow),
                                 std::make_shared<const trust::TimestampTrust>(trust::TimestampTrust::of(root, true)));
  auto verified = bundle::verifyBundleSignature(**recognised, trust);
  if (!verified) {
    require(!verified.error().message().empty(), "a refused bundle says why");
    return 0;
  }
  require(read.has_value(), "a verified bundle reads");
  require(verified->envelope.payload.view() == read->envelope.payload.view(), "the verified envelope is the bundle's");
  return 0;
}
