// The log's other answers, read as the client reads them: the search
// result, the log info (with its signed tree head), the consistency proof,
// and the error body rendered into a status error. The first input byte
// picks the answer's label and its reader.
#include <string>

#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/tlog/log_client.h"
#include "pkg/provenance/tlog/merkle.h"
#include "pkg/provenance/tlog/signed_tree_head.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* const labels[] = {"application/json", "application/yaml; charset=utf-8"};
  const std::string_view label = labels[data[0] & 1];
  const std::string_view body = fuzz::textOf(data + 1, size - 1);
  switch ((data[0] >> 1) % 4) {
    case 0:
      if (auto ids = tlog::decodeSearchIndexAnswer(label, body)) (void)ids->size();
      break;
    case 1:
      if (auto info = tlog::decodeLogInfoAnswer(label, body); info && info->signedTreeHead) {
        (void)tlog::parseSignedTreeHead(*info->signedTreeHead);
      }
      break;
    case 2:
      if (auto proof = tlog::decodeLogProofAnswer(label, body)) {
        if (auto hashes = tlog::merkle::decodeHexHashes(proof->hashes)) {
          require(hashes->size() == proof->hashes.size(), "every hash is decoded");
        }
      }
      break;
    case 3: {
      const std::string text = tlog::renderErrorBody(label, body);
      require(text.starts_with("&{Code:") && text.ends_with("}"), "an error body renders as &{Code:.. Message:..}");
      require(text.find(" Message:") != std::string::npos, "the rendering names the message");
      break;
    }
  }
  return 0;
}
