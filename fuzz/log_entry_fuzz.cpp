// The log's answer to an entry request, read as the client reads it and then
// through every decoding step of entry verification: the answer's key as an
// entry ID, the inclusion proof's hashes and root, the UUID as the leaf hash,
// and the signed entry timestamp's canonical payload. The first input byte
// picks the answer's label (JSON or YAML).
#include <string>

#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/codec/jcs.h"
#include "pkg/provenance/tlog/entry_id.h"
#include "pkg/provenance/tlog/entry_timestamp.h"
#include "pkg/provenance/tlog/log_client.h"
#include "pkg/provenance/tlog/merkle.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* const labels[] = {"application/json", "application/yaml; charset=utf-8"};
  const std::string_view label = labels[data[0] % 2];
  auto answer = tlog::decodeLogEntryAnswer(label, fuzz::textOf(data + 1, size - 1));
  if (!answer) {
    require(!answer.error().message().empty(), "a refused answer says why");
    return 0;
  }
  for (const auto& [key, entry] : *answer) {
    if (auto id = tlog::parseEntryID(key)) {
      require(id->uuid.size() == 64, "a UUID is 64 digits");
      auto leaf = hex::decode(id->uuid);
      require(leaf.has_value() && leaf->size() == 32, "a parsed UUID decodes to a 32-byte leaf hash");
    }
    if (entry.verification && entry.verification->inclusionProof) {
      const tlog::InclusionProof& proof = *entry.verification->inclusionProof;
      if (auto hashes = tlog::merkle::decodeHexHashes(proof.hashes)) {
        require(hashes->size() == proof.hashes.size(), "every hash is decoded");
      }
      if (proof.rootHash) (void)hex::decode(*proof.rootHash);
    }
    if (entry.integratedTime && entry.logIndex && entry.logID) {
      auto payload =
          tlog::signedEntryTimestampPayload(entry.body, *entry.integratedTime, *entry.logIndex, *entry.logID);
      constexpr std::int64_t kExact = std::int64_t{1} << 53;
      auto exact = [](std::int64_t v) { return v > -kExact && v < kExact; };
      if (payload && exact(*entry.integratedTime) && exact(*entry.logIndex)) {
        auto again = jcs::internal::canonicalizeText(*payload);
        require(again.has_value() && *again == *payload, "the payload is canonical text");
      }
    }
  }
  return 0;
}
