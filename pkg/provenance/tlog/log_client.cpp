/*
 * Turns requests for log data into HTTP exchanges and the answers into records whose absent
 * members stay empty. Each operation fills in a request with its own timeout and size cap, passes
 * it through one sender that charges the elapsed time to a budget shared by the whole client, and
 * hands the outcome to a common step that sorts transport errors, statuses and 200 bodies.
 * Decoding is done by free functions that need no client, so a stored answer is read just as a
 * fresh one is. Type errors gather in a reader and are asked for before a result is returned.
 * Hashes and signatures are passed on without being verified here.
 */
#include "pkg/provenance/tlog/log_client.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "pkg/provenance/codec/exact_json.h"
#include "pkg/provenance/codec/percent.h"
#include "pkg/provenance/codec/terminal_text.h"
#include "pkg/provenance/net/answer.h"
#include "pkg/provenance/net/url.h"
#include "pkg/provenance/sys/settings.h"

namespace quillet::tlog {
namespace {

using Json = nlohmann::ordered_json;

// What the records made from an entry answer may take, in bytes per byte of
// the answer.
constexpr size_t kMaxEntryRecordsPerByte = 2;
// How far apart the HTTPS client's timer and this one may read when the
// client cuts a request at its limit.
constexpr std::chrono::milliseconds kClockSlack{50};

constexpr std::string_view kAccept = "Accept: application/json;q=1, application/yaml";

// One REST operation as it names itself in errors: the method, the path
// pattern, the operation name, and the one status (besides 200) that has a
// name of its own; every other status is the operation's "default".
struct Operation {
  std::string_view method;
  std::string_view pathPattern;
  std::string_view name;
  long namedStatus;
  std::string_view statusName;
};

constexpr Operation kSearchIndex{"POST", "/api/v1/index/retrieve", "searchIndex", 400, "BadRequest"};
constexpr Operation kGetLogEntry{"GET", "/api/v1/log/entries/{entryUUID}", "getLogEntryByUuid", 404, "NotFound"};
// 0 is no HTTP status, so each failure of this operation reads "getLogInfo default".
constexpr Operation kGetLogInfo{"GET", "/api/v1/log", "getLogInfo", 0, ""};
constexpr Operation kGetLogProof{"GET", "/api/v1/log/proof", "getLogProof", 400, "BadRequest"};

}  // namespace

// Has no failure of its own: a body that cannot be decoded or is not an object gives "&{Code:0
// Message:}", so the status still gets reported.
std::string renderErrorBody(std::string_view contentType, std::string_view errorBody) {
  std::int64_t code = 0;
  std::string message;
  if (auto body = net::decodeAnswer(contentType, errorBody); body && body->is_object()) {
    if (auto it = body->find("code"); it != body->end() && it->is_number_integer()) {
      // Integers above the signed range are held unsigned, and reading one as signed would wrap:
      // 9223372036854775808 would come out negative. Such a code counts as absent.
      code = it->is_number_unsigned() && it->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()
                 ? 0
                 : it->get<std::int64_t>();
    }
    if (auto it = body->find("message"); it != body->end() && it->is_string()) message = it->get<std::string>();
  }
  return sprintf("&{Code:%d Message:%s}", code, terminal::escapeCut(message));
}

namespace {

Error statusError(const Operation& op, const net::Response& response) {
  std::string name =
      response.status == op.namedStatus ? sprintf("%s%s", op.name, op.statusName) : sprintf("%s default", op.name);
  return errorf("[%s %s][%d] %s  %s", op.method, op.pathPattern, response.status, name,
                renderErrorBody(response.contentType, response.body));
}

using Reader = json::ExactReader;

// The reader of one operation's answer: its errors begin "decoding the
// NAME answer".
Reader answerReader(const Operation& op) { return Reader(sprintf("decoding the %s answer", op.name)); }

// Takes the base part of a record, so the active tree (a LogInfo) and each inactive shard share
// one reading. `where` is the path errors put before a member's name, empty at the top of the
// answer.
void readTreeInfo(Reader& r, const Json& v, const std::string& where, TreeInfo& tree) {
  r.text(v, "signedTreeHead", where, tree.signedTreeHead);
  r.text(v, "rootHash", where, tree.rootHash);
  r.integer(v, "treeSize", where, tree.treeSize);
  r.text(v, "treeID", where, tree.treeID);
}

// `v` is the "inclusionProof" object.
void readInclusionProof(Reader& r, const Json& v, const std::string& where, InclusionProof& proof) {
  r.texts(v, "hashes", where, proof.hashes);
  r.integer(v, "logIndex", where, proof.logIndex);
  r.text(v, "rootHash", where, proof.rootHash);
  r.integer(v, "treeSize", where, proof.treeSize);
}

// `v` is the "verification" object.
void readVerification(Reader& r, const Json& v, const std::string& where, Verification& out) {
  // The optional is made only when the object is there, so a caller can tell a missing proof from
  // one whose members are all absent.
  if (const Json* proof = r.object(v, "inclusionProof", where)) {
    readInclusionProof(r, *proof, Reader::join(where, "inclusionProof"), out.inclusionProof.emplace());
  }
  r.bytes(v, "signedEntryTimestamp", where, out.signedEntryTimestamp);
}

// The body is moved out of `v`, not copied: it may be most of the answer.
void readLogEntry(Reader& r, Json& v, const std::string& where, LogEntry& entry) {
  // Null is tested first, so a null record never reaches the object check and leaves `entry` at
  // its defaults.
  if (v.is_null() || !r.object(v, where)) return;
  // Leaves the "body" member inside `v` moved from. The reads below use other members; nothing may
  // read the body from `v` after this.
  if (auto it = v.find("body"); it != v.end()) entry.body = json::toSorted(std::move(*it));
  r.integer(v, "integratedTime", where, entry.integratedTime);
  r.text(v, "logID", where, entry.logID);
  r.integer(v, "logIndex", where, entry.logIndex);
  if (const Json* verification = r.object(v, "verification", where)) {
    readVerification(r, *verification, Reader::join(where, "verification"), entry.verification.emplace());
  }
}

}  // namespace

Result<LogClient> LogClient::create(std::string_view baseUrl, const LogLimits& limits) {
  auto invalid = [&](std::string_view reason) { return fail(errorf("parse \"%s\": %s", baseUrl, reason)); };
  auto url = net::parseUrl(baseUrl);
  if (!url) return invalid(url.error().message());
  const std::string& scheme = url->scheme;
  const std::string& host = url->host;
  const std::string& port = url->port;
  if (scheme != "http" && scheme != "https") return invalid("not an http or https URL");
  return LogClient(scheme + "://" + host + (port.empty() ? "" : ":" + port), limits);
}

namespace {

// The 200 answer of `op` read by `decode`; any other status is the
// operation's status error.
template <class T>
Result<T> answerOf(const Operation& op, Result<net::Response> response,
                   Result<T> (*decode)(std::string_view contentType, std::string_view body)) {
  // The order matters: without a response there is no status to look at, and an error page must
  // not reach `decode`, which would report a decoding error in place of the status.
  if (!response) return fail(response.error());
  if (response->status != 200) return fail(statusError(op, *response));
  return decode(response->contentType, response->body);
}

Result<json::Tree> decodeBody(const Operation& op, std::string_view contentType, std::string_view body) {
  auto decoded = net::decodeAnswer(contentType, body);
  if (!decoded) return fail(errorf("decoding the %s answer: %w", op.name, decoded.error()));
  return decoded;
}

}  // namespace

LogLimits LogLimits::fromEnvironment() {
  LogLimits limits;
  if (auto seconds = sys::secondsSetting("QUILLET_LOG_DEADLINE", kMostAllAnswers)) limits.allAnswers = *seconds;
  return limits;
}

Error LogClient::timeSpentError() const {
  return errorf("the transparency log's answers took more than %d s in all", limits_.allAnswers.count());
}

// The operations reach the session through here. The request's timeout is cut to what remains of
// the budget, and the time the exchange took is added to `spent_`, by which later calls are
// refused. `spent_` changes without a lock, so one client must not send from several threads at
// once.
Result<net::Response> LogClient::send(const net::Context& ctx, net::Request request) {
  if (timeSpent()) return fail(timeSpentError());
  // Rounded up so that a remainder of 0.4 ms gives a limit of 1 ms, not 0. timeSpent() was false
  // just above, so the remainder is more than zero.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(limits_.allAnswers - spent_);
  // Tells which limit is in force. With 20 s left and a 30 s timeout it is the budget; with 40 s
  // left it is the request's own, and running into that must not be reported as the budget running
  // out. A tie counts as the budget.
  const bool boundByWhatIsLeft = !request.timeout || left <= *request.timeout;
  if (boundByWhatIsLeft) request.timeout = left;
  request.headers.emplace_back(kAccept);
  const auto start = std::chrono::steady_clock::now();
  auto response = session_.perform(ctx, request);
  const auto took = std::chrono::steady_clock::now() - start;
  // Failed requests are charged as well, so a log that keeps timing out uses up the budget.
  spent_ += took;
  // A request that failed when what was left of the time ran out has spent
  // it, even when this clock reads a hair less than the one that cut it.
  if (!response && boundByWhatIsLeft && took + kClockSlack >= left) {
    spent_ = std::max<std::chrono::steady_clock::duration>(spent_, limits_.allAnswers);
  }
  // A request cut short because the time ran out says so.
  if (!response && timeSpent()) return fail(timeSpentError());
  // A response that did arrive is returned even if it used up the budget; it is the next request
  // that is refused.
  return response;
}

Result<std::vector<std::string>> LogClient::searchIndex(std::string_view query) {
  net::Request request;
  request.method = "POST";
  request.url = base_ + std::string(kSearchIndex.pathPattern);
  request.headers = {"Content-Type: application/json"};
  // Built as JSON rather than pasted together, so quotes and backslashes in `query` are escaped.
  // dump() throws if the text is not valid UTF-8.
  request.body = nlohmann::json{{"hash", query}}.dump();
  request.timeout = limits_.searchTimeout;
  request.maxBodyBytes = limits_.searchAnswerBytes;
  // No caller's context is taken, so a search is ended by its timeout or the budget, not by
  // cancellation.
  return answerOf(kSearchIndex, send(net::Context::background(), std::move(request)), &decodeSearchIndexAnswer);
}

Result<std::vector<std::string>> decodeSearchIndexAnswer(std::string_view contentType, std::string_view body) {
  auto answer = decodeBody(kSearchIndex, contentType, body);
  if (!answer) return fail(answer.error());
  std::vector<std::string> ids;
  Reader r = answerReader(kSearchIndex);
  // The answer itself is the list, hence the empty member path.
  r.texts(*answer, "", ids);
  if (auto ok = r.status(); !ok) return fail(ok.error());
  return ids;
}

Result<LogEntryAnswer> LogClient::getLogEntryByUUID(const net::Context& ctx, std::string_view entryID) {
  net::Request request;
  // Encoding keeps a slash or question mark in the ID from being read as more path or as a query.
  request.url = base_ + "/api/v1/log/entries/" + percent::encode(entryID);
  request.timeout = limits_.requestTimeout;
  request.maxBodyBytes = limits_.entryAnswerBytes;
  return answerOf(kGetLogEntry, send(ctx, std::move(request)), &decodeLogEntryAnswer);
}

Result<LogEntryAnswer> decodeLogEntryAnswer(std::string_view contentType, std::string_view body) {
  auto answer = decodeBody(kGetLogEntry, contentType, body);
  if (!answer) return fail(answer.error());
  LogEntryAnswer out;
  if (answer->is_null()) return out;
  Reader r = answerReader(kGetLogEntry);
  if (r.object(*answer, "")) {
    // Records cost far more than the text of an empty one: an answer of
    // many is refused before they are made, not after.
    if (answer->size() * sizeof(LogEntryAnswer::value_type) >
        kMaxEntryRecordsPerByte * body.size() + net::kAnswerMemoryFloor) {
      return fail(errorf("decoding the %s answer: %d entries, too many for an answer of %d bytes", kGetLogEntry.name,
                         answer->size(), body.size()));
    }
    out.reserve(answer->size());
    // A non-const reference to the object's own storage: it keeps the members in the answer's
    // order and lets readLogEntry move each body out instead of copying it.
    for (auto& [id, value] : answer->get_ref<Json::object_t&>()) {
      readLogEntry(r, value, id, out.emplace_back(id, LogEntry{}).second);
    }
  }
  // Errors noted during the loop surface here, so one badly typed member discards the entries
  // already read.
  if (auto ok = r.status(); !ok) return fail(ok.error());
  return out;
}

Result<LogInfo> LogClient::getLogInfo(const net::Context& ctx) {
  net::Request request;
  request.url = base_ + std::string(kGetLogInfo.pathPattern);
  request.timeout = limits_.requestTimeout;
  request.maxBodyBytes = limits_.logInfoAnswerBytes;
  return answerOf(kGetLogInfo, send(ctx, std::move(request)), &decodeLogInfoAnswer);
}

Result<LogInfo> decodeLogInfoAnswer(std::string_view contentType, std::string_view body) {
  auto answer = decodeBody(kGetLogInfo, contentType, body);
  if (!answer) return fail(answer.error());
  LogInfo info;
  if (answer->is_null()) return info;
  Reader r = answerReader(kGetLogInfo);
  if (r.object(*answer, "")) {
    readTreeInfo(r, *answer, "", info);
    if (const Json* shards = r.array(*answer, "inactiveShards", "")) {
      // Checked before the shards are read, so an overlong list costs no records; 1024 shards pass
      // and 1025 fail.
      if (shards->size() > kMaxInactiveShards) {
        return fail(errorf("log info lists more than %d inactive shards", kMaxInactiveShards));
      }
      for (size_t i = 0; i < shards->size(); ++i) {
        // Positions count from 0, so "inactiveShards.1" in an error is the second shard.
        const std::string where = Reader::join("inactiveShards", std::to_string(i));
        if (r.object((*shards)[i], where)) readTreeInfo(r, (*shards)[i], where, info.inactiveShards.emplace_back());
      }
    }
  }
  if (auto ok = r.status(); !ok) return fail(ok.error());
  return info;
}

Result<ConsistencyProof> LogClient::getLogProof(const net::Context& ctx, std::int64_t firstSize, std::int64_t lastSize,
                                                std::optional<std::int64_t> treeID) {
  net::Request request;
  // Sizes 5 and 9 with tree 7 give "?firstSize=5&lastSize=9&treeID=7"; plain decimal numbers need
  // no percent-encoding.
  request.url = sprintf("%s%s?firstSize=%d&lastSize=%d", base_, kGetLogProof.pathPattern, firstSize, lastSize);
  if (treeID) request.url += sprintf("&treeID=%d", *treeID);
  request.timeout = limits_.requestTimeout;
  request.maxBodyBytes = limits_.proofAnswerBytes;
  return answerOf(kGetLogProof, send(ctx, std::move(request)), &decodeLogProofAnswer);
}

Result<ConsistencyProof> decodeLogProofAnswer(std::string_view contentType, std::string_view body) {
  auto answer = decodeBody(kGetLogProof, contentType, body);
  if (!answer) return fail(answer.error());
  ConsistencyProof proof;
  // This proof has no hashes and no root; merkle::verifyConsistency takes an empty hash list only
  // between equal sizes.
  if (answer->is_null()) return proof;
  Reader r = answerReader(kGetLogProof);
  if (r.object(*answer, "")) {
    r.texts(*answer, "hashes", "", proof.hashes);
    r.text(*answer, "rootHash", "", proof.rootHash);
  }
  if (auto ok = r.status(); !ok) return fail(ok.error());
  return proof;
}

}  // namespace quillet::tlog
