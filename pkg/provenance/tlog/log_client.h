// Client of the transparency log's REST interface.
//
// Each operation is one synchronous request through one shared HTTPS session
// (one TLS connection for a whole verification). Answers labelled
// "application/yaml" are read as YAML, all others as JSON. A non-200 status
// is an error in the pattern
//   "[POST /api/v1/index/retrieve][400] searchIndexBadRequest  &{Code:400 Message:...}"
// naming the operation and the status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/errors/error.h"
#include "pkg/provenance/net/context.h"
#include "pkg/provenance/net/http.h"

namespace quillet::tlog {

// The parts of an entry record the verifier relies on. Members the answer
// lacks stay empty (std::nullopt); the verifier decides what is required.
struct InclusionProof {
  std::vector<std::string> hashes;  // hex, as received
  std::optional<std::int64_t> logIndex;
  std::optional<std::string> rootHash;  // hex, as received
  std::optional<std::int64_t> treeSize;
};

struct Verification {
  std::optional<InclusionProof> inclusionProof;
  // Decoded from standard base64; empty when absent.
  Bytes signedEntryTimestamp;
};

struct LogEntry {
  nlohmann::json body;  // any JSON value; null when absent
  std::optional<std::int64_t> integratedTime;
  std::optional<std::string> logID;
  std::optional<std::int64_t> logIndex;
  std::optional<Verification> verification;
};

// getLogEntryByUUID's answer: entry ID (as the server keyed it) to record,
// in the answer's order.
using LogEntryAnswer = std::vector<std::pair<std::string, LogEntry>>;

struct LogInfo {
  std::optional<std::string> signedTreeHead;
  std::optional<std::string> rootHash;
  std::optional<std::int64_t> treeSize;
  std::optional<std::string> treeID;
};

struct ConsistencyProof {
  std::vector<std::string> hashes;  // hex, as received
  std::optional<std::string> rootHash;
};

class LogClient {
 public:
  // Keeps the scheme and host (and port) of `baseUrl`; its path is dropped.
  // Fails only when `baseUrl` cannot be parsed as an http(s) URL.
  static Result<LogClient> create(std::string_view baseUrl);

  // POST /api/v1/index/retrieve {"hash": query}; at most 30 s for the whole
  // exchange. `query` is "sha256:" + 64 hex digits.
  Result<std::vector<std::string>> searchIndex(std::string_view query);
  // GET /api/v1/log/entries/{entryID}.
  Result<LogEntryAnswer> getLogEntryByUUID(const net::Context& ctx, std::string_view entryID);
  // GET /api/v1/log.
  Result<LogInfo> getLogInfo(const net::Context& ctx);
  // GET /api/v1/log/proof?firstSize=&lastSize=.
  Result<ConsistencyProof> getLogProof(const net::Context& ctx, std::int64_t firstSize,
                                       std::int64_t lastSize);

  const std::string& baseUrl() const { return base_; }

 private:
  explicit LogClient(std::string base) : base_(std::move(base)) {}
  std::string base_;
  net::HttpSession session_;
};

}  // namespace quillet::tlog
