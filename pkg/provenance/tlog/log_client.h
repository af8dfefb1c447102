// Client of the transparency log's REST interface.
//
// Each operation is one synchronous request through the client's one HTTPS
// session (one connection for a whole verification), with the User-Agent of
// net::userAgent(), "Accept: application/json;q=1, application/yaml", no
// credentials and no retries. Answers labelled "application/yaml" are read as
// YAML, all others as JSON; either way the same typed reading follows.
//
// Every request has an overall time limit and a cap on its answer's size
// (LogLimits), whatever the context allows, and all of them together a limit
// too: a log cannot hold a verification for ever nor fill its memory.
//
// Errors of every operation:
// - transport, cancellation and deadline failures of net::HttpSession,
//   unchanged (e.g. `Get "https://host/api/v1/log": context canceled`);
// - timeSpentError() once LogLimits::allAnswers is spent, also for the
//   request that was cut short when it ran out;
// - any status but 200:
//     "[POST /api/v1/index/retrieve][%d] searchIndexBadRequest  %+v"   (400)
//     "[POST /api/v1/index/retrieve][%d] searchIndex default  %+v"     (other)
//     "[GET /api/v1/log/entries/{entryUUID}][%d] getLogEntryByUuidNotFound  %+v" (404)
//     "[GET /api/v1/log/entries/{entryUUID}][%d] getLogEntryByUuid default  %+v"
//     "[GET /api/v1/log][%d] getLogInfo default  %+v"                  (every status)
//     "[GET /api/v1/log/proof][%d] getLogProofBadRequest  %+v"         (400)
//     "[GET /api/v1/log/proof][%d] getLogProof default  %+v"
//   where %+v renders the error body's `code` and `message` as
//   "&{Code:400 Message:bad hash}" (zero values when the body lacks them;
//   control characters of the message escaped by terminal::escapeControls);
// - a 200 answer that is not valid JSON/YAML, or whose members have the wrong
//   types ("decoding the getLogInfo answer: treeSize: want a signed 64-bit
//   integer", "decoding the getLogInfo answer: inactiveShards.1.treeID: want a
//   string"). An empty 200 answer is no error: it gives an empty result.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/codec/value_builder.h"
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

  bool operator==(const InclusionProof&) const = default;
};

struct Verification {
  std::optional<InclusionProof> inclusionProof;
  // Decoded from standard base64; empty when absent.
  Bytes signedEntryTimestamp;

  bool operator==(const Verification&) const = default;
};

struct LogEntry {
  json::SortedTree body;  // any JSON value; null when absent
  std::optional<std::int64_t> integratedTime;
  std::optional<std::string> logID;
  std::optional<std::int64_t> logIndex;
  std::optional<Verification> verification;

  bool operator==(const LogEntry&) const = default;
};

// getLogEntryByUUID's answer: entry ID (as the server keyed it) to record,
// in the answer's order.
using LogEntryAnswer = std::vector<std::pair<std::string, LogEntry>>;

// One tree of the log: its signed tree head (the checkpoint text), root hash
// (hex), size and tree ID (decimal text), as received.
struct TreeInfo {
  std::optional<std::string> signedTreeHead;
  std::optional<std::string> rootHash;
  std::optional<std::int64_t> treeSize;
  std::optional<std::string> treeID;

  bool operator==(const TreeInfo&) const = default;
};

// getLogInfo's answer: the active tree, and the log's inactive shards (each
// at its final size) in the answer's order; none when the answer lists none.
// An answer listing more than kMaxInactiveShards fails with "log info lists
// more than 1024 inactive shards".
inline constexpr size_t kMaxInactiveShards = 1024;
struct LogInfo : TreeInfo {
  std::vector<TreeInfo> inactiveShards;

  bool operator==(const LogInfo&) const = default;
};

struct ConsistencyProof {
  std::vector<std::string> hashes;  // hex, as received
  std::optional<std::string> rootHash;

  bool operator==(const ConsistencyProof&) const = default;
};

// Reads a 200 answer to getLogEntryByUUID as received: `contentType` picks
// YAML or JSON as for every answer. Errors: those above for a 200 answer.
// LogClient::getLogEntryByUUID reads its answers with this.
Result<LogEntryAnswer> decodeLogEntryAnswer(std::string_view contentType, std::string_view body);
// The same for the 200 answers to searchIndex, getLogInfo and getLogProof,
// which LogClient reads with these.
Result<std::vector<std::string>> decodeSearchIndexAnswer(std::string_view contentType, std::string_view body);
Result<LogInfo> decodeLogInfoAnswer(std::string_view contentType, std::string_view body);
Result<ConsistencyProof> decodeLogProofAnswer(std::string_view contentType, std::string_view body);

// The %+v of a status error: "&{Code:400 Message:bad hash}", the error
// body's `code` (a signed 64-bit integer) and `message` (a string), each its
// zero value when the body (read as JSON or YAML by `contentType`) does not
// give it so.
std::string renderErrorBody(std::string_view contentType, std::string_view body);

// What one request to the log may take. Past a size cap the answer fails
// while downloading with net::HttpSession's "response body exceeds N bytes";
// past a time limit with curl's "Operation timed out after N milliseconds
// ...". YAML answers are further limited by net::kMaxYamlAnswerBytes.
struct LogLimits {
  size_t searchAnswerBytes = 4u << 20;
  // An entry may carry a whole envelope.
  size_t entryAnswerBytes = 16u << 20;
  size_t logInfoAnswerBytes = 1u << 20;
  size_t proofAnswerBytes = 1u << 20;
  std::chrono::milliseconds searchTimeout{30'000};
  // Every other request.
  std::chrono::milliseconds requestTimeout{120'000};
  // What all the client's requests may take together, counted over the time
  // spent waiting on the log (from the first request on; whatever the caller
  // does between requests does not count). A request gets no more time than
  // is left of it; once it is spent, no request starts.
  std::chrono::seconds allAnswers{kDefaultAllAnswers};

  static constexpr std::chrono::seconds kDefaultAllAnswers{600};
  // Most QUILLET_LOG_DEADLINE may ask for.
  static constexpr std::chrono::seconds kMostAllAnswers{86'400};

  // The limits above, allAnswers taken from the environment setting
  // QUILLET_LOG_DEADLINE (whole seconds, 1 to kMostAllAnswers, read by
  // sys::secondsSetting) when it holds one; any other value is ignored.
  static LogLimits fromEnvironment();
};

class LogClient {
 public:
  // Keeps the scheme and host (and port) of `baseUrl`; its path is dropped.
  // Fails only when `baseUrl` cannot be parsed as an http(s) URL.
  static Result<LogClient> create(std::string_view baseUrl, const LogLimits& limits = {});

  // POST /api/v1/index/retrieve {"hash": query}; at most
  // `LogLimits::searchTimeout` for the whole exchange. `query` is "sha256:" +
  // 64 hex digits.
  Result<std::vector<std::string>> searchIndex(std::string_view query);
  // GET /api/v1/log/entries/{entryID}; `entryID` is sent percent-encoded as
  // one path segment.
  Result<LogEntryAnswer> getLogEntryByUUID(const net::Context& ctx, std::string_view entryID);
  // GET /api/v1/log.
  Result<LogInfo> getLogInfo(const net::Context& ctx);
  // GET /api/v1/log/proof?firstSize=&lastSize=, and &treeID= (decimal) when
  // `treeID` is given: the proof inside that tree of the log.
  Result<ConsistencyProof> getLogProof(const net::Context& ctx, std::int64_t firstSize, std::int64_t lastSize,
                                       std::optional<std::int64_t> treeID = std::nullopt);

  const std::string& baseUrl() const { return base_; }

  // True once the requests have taken LogLimits::allAnswers in all; every
  // operation then fails at once with timeSpentError(), sending nothing.
  bool timeSpent() const { return spent_ >= limits_.allAnswers; }
  // "the transparency log's answers took more than %d s in all", %d the
  // limit in seconds.
  Error timeSpentError() const;

 private:
  LogClient(std::string base, const LogLimits& limits) : base_(std::move(base)), limits_(limits) {}
  // Sends one request within what is left of allAnswers, with the Accept
  // header every request carries; any answer is a response.
  Result<net::Response> send(const net::Context& ctx, net::Request request);

  std::string base_;
  LogLimits limits_;
  net::HttpSession session_;
  std::chrono::steady_clock::duration spent_{0};
};

}  // namespace quillet::tlog
