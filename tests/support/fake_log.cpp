/*
 * Keeps entries and their leaf hashes in step, recomputes tree hashes from those leaves on demand,
 * and wraps the results in JSON answers. Requests reach the handlers through the routes set by
 * `serve`; the entry, info and proof answers start from a copy of the faults and build on the
 * proof and signing methods. One recursive mutex guards entries, leaves, shards and faults, since
 * methods that lock call each other while holding it. Shards are other logs held by pointer and
 * asked through their own methods, under their own mutex.
 */
#include "tests/support/fake_log.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/tlog/merkle.h"

namespace quillet::testing {
namespace {

using nlohmann::json;

// The split point of an RFC 6962 subtree: the largest power of two strictly below `n`, for n of 2
// or more. For n = 7 k goes 1, 2, 4 and stops, as 8 is not below 7; for n = 8 the result is 4, not
// 8.
std::int64_t largestPowerOfTwoBelow(std::int64_t n) {
  std::int64_t k = 1;
  while (k * 2 < n) k *= 2;
  return k;
}

std::vector<std::string> hexAll(const std::vector<Bytes>& hashes) {
  std::vector<std::string> out;
  for (const auto& h : hashes) out.push_back(hex::encode(h));
  return out;
}

// Takes a decimal text only as a whole: "12x", an empty text and a value beyond 64 bits give
// nullopt, just as an absent parameter does.
std::optional<std::int64_t> number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::int64_t v = 0;
  const auto res = std::from_chars(text->data(), text->data() + text->size(), v);
  if (res.ec != std::errc() || res.ptr != text->data() + text->size()) return std::nullopt;
  return v;
}

HttpResponse jsonAnswer(const json& body) { return HttpResponse{200, "application/json", body.dump()}; }

}  // namespace

HttpResponse logError(int status, std::string_view message) {
  return HttpResponse{status, "application/json", json{{"code", status}, {"message", message}}.dump()};
}

FakeLog::FakeLog(testpki::Key key, std::int64_t treeID, std::int64_t indexOffset)
    : key_(key ? std::move(key) : testpki::makeEcKey()), treeID_(treeID), indexOffset_(indexOffset) {}

void FakeLog::addInactiveShard(const FakeLog& shard) {
  std::lock_guard lock(mutex_);
  shards_.push_back(&shard);
}

FakeLog::Entry FakeLog::add(std::string_view body, std::string_view artifactHash, std::int64_t integratedTime) {
  std::lock_guard lock(mutex_);
  const auto leaf = tlog::merkle::hashLeaf(asBytes(body));
  Entry e;
  e.index = static_cast<std::int64_t>(entries_.size());
  e.uuid = hex::encode(leaf);
  // Pads the tree ID to 16 hex digits: 0x1a prints as "1a" and gains 14 zeros in front. The
  // unsigned cast keeps a minus sign out of the digits.
  char treeHex[17];
  const auto res = std::to_chars(treeHex, treeHex + 16, static_cast<std::uint64_t>(treeID_), 16);
  const std::string digits(treeHex, res.ptr);
  e.entryID = std::string(16 - digits.size(), '0') + digits + e.uuid;
  e.body = base64::encode(asBytes(body));
  e.integratedTime = integratedTime;
  e.artifactHash = std::string(artifactHash);
  entries_.push_back(e);
  leaves_.emplace_back(leaf.begin(), leaf.end());
  return e;
}

std::int64_t FakeLog::size() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(entries_.size());
}

const FakeLog::Entry& FakeLog::entry(std::int64_t index) const {
  std::lock_guard lock(mutex_);
  return entries_.at(static_cast<size_t>(index));
}

// Hashes entries [begin, end) by recursion, nothing cached; the caller holds the mutex. Three
// leaves split as 2 and 1, so the children are the hash over leaves 0 and 1, and leaf 2 itself.
Bytes FakeLog::subtreeRoot(std::int64_t begin, std::int64_t end) const {
  const std::int64_t n = end - begin;
  if (n == 0) {
    const auto empty = crypto::sha256(ByteView());  // the empty tree's root
    return Bytes(empty.begin(), empty.end());
  }
  if (n == 1) return leaves_.at(static_cast<size_t>(begin));
  const std::int64_t k = largestPowerOfTwoBelow(n);
  const auto h = tlog::merkle::hashChildren(subtreeRoot(begin, begin + k), subtreeRoot(begin + k, end));
  return Bytes(h.begin(), h.end());
}

// Collects the audit path of leaf `m`, counted from `begin`. Recursing before pushing orders it
// from the leaf's sibling upwards. For m = 2 of 3 leaves, k is 2: the right half is a single leaf
// and adds nothing, so the path is just the root of leaves 0 and 1.
void FakeLog::path(std::int64_t m, std::int64_t begin, std::int64_t end, std::vector<Bytes>& out) const {
  const std::int64_t n = end - begin;
  if (n <= 1) return;
  const std::int64_t k = largestPowerOfTwoBelow(n);
  if (m < k) {
    path(m, begin, begin + k, out);
    out.push_back(subtreeRoot(begin + k, end));
  } else {
    path(m - k, begin + k, end, out);
    out.push_back(subtreeRoot(begin, begin + k));
  }
}

// Proves that the first `m` leaves of the range are a prefix of it. `complete` stays true while
// the range still starts where the old tree does; the old root is then known to the verifier and
// is left out. For m = 3 of 7 leaves the result is leaf 2, leaf 3, the root of leaves 0 to 1, and
// the root of leaves 4 to 6.
void FakeLog::subproof(std::int64_t m, std::int64_t begin, std::int64_t end, bool complete,
                       std::vector<Bytes>& out) const {
  const std::int64_t n = end - begin;
  if (m == n) {
    if (!complete) out.push_back(subtreeRoot(begin, end));
    return;
  }
  const std::int64_t k = largestPowerOfTwoBelow(n);
  if (m <= k) {
    subproof(m, begin, begin + k, complete, out);
    out.push_back(subtreeRoot(begin + k, end));
  } else {
    subproof(m - k, begin + k, end, false, out);
    out.push_back(subtreeRoot(begin, begin + k));
  }
}

Bytes FakeLog::root(std::int64_t size) const {
  std::lock_guard lock(mutex_);
  return subtreeRoot(0, size);
}

std::vector<Bytes> FakeLog::inclusionProof(std::int64_t index, std::int64_t size) const {
  std::lock_guard lock(mutex_);
  std::vector<Bytes> out;
  // An index outside the tree gives an empty proof, as does the single leaf of a tree of size 1.
  if (index >= 0 && index < size) path(index, 0, size, out);
  return out;
}

std::vector<Bytes> FakeLog::consistencyProof(std::int64_t size1, std::int64_t size2) const {
  std::lock_guard lock(mutex_);
  std::vector<Bytes> out;
  // Equal sizes give an empty proof, because the subproof stops at once with `complete` true.
  if (0 < size1 && size1 <= size2) subproof(size1, 0, size2, true, out);
  return out;
}

std::string FakeLog::checkpoint(std::int64_t size, const std::optional<Bytes>& rootOverride,
                                const testpki::Key& signer) const {
  const testpki::Key& k = signer ? signer : key_;
  // The signature covers these three lines with their final newline; the blank line and the
  // signature line come after the signed text.
  const std::string note = "fake.log - " + std::to_string(treeID_) + "\n" + std::to_string(size) + "\n" +
                           base64::encode(rootOverride ? *rootOverride : root(size)) + "\n";
  // The hint is taken from the key that signs, so a checkpoint by another signer carries that
  // signer's hint and not the log's.
  const auto hint = crypto::sha256(testpki::publicKeyDer(k));
  Bytes blob(hint.begin(), hint.begin() + 4);
  const Bytes sig = testpki::signMessage(k, asBytes(note));
  blob.insert(blob.end(), sig.begin(), sig.end());
  return note + "\n\u2014 fake.log " + base64::encode(blob) + "\n";
}

// Signs the global index, not the place in the tree: entry 3 at the default offset is signed as
// 1003, the value `record` serves at its top level.
Bytes FakeLog::signedEntryTimestamp(std::int64_t index) const {
  const Entry& e = entry(index);
  // Compact output with sorted member names is the canonical form here: the
  // members are ASCII text and small integers.
  const std::string payload = json{
      {"body", e.body},
      {"integratedTime", e.integratedTime},
      {"logID", logID()},
      {"logIndex",
       e.index + indexOffset_}}.dump();
  return testpki::signMessage(key_, asBytes(payload));
}

json FakeLog::record(std::int64_t index, std::int64_t proofSize) const {
  const Entry& e = entry(index);
  return json{
      {"body", e.body},
      {"integratedTime", e.integratedTime},
      {"logID", logID()},
      {"logIndex", e.index + indexOffset_},
      {"verification",
       {{"inclusionProof",
         {{"hashes", hexAll(inclusionProof(index, proofSize))},
          {"logIndex", e.index},
          {"rootHash", hex::encode(root(proofSize))},
          {"treeSize", proofSize}}},
        {"signedEntryTimestamp", base64::encode(signedEntryTimestamp(index))}}},
  };
}

crypto::PublicKey FakeLog::publicKey() const { return testpki::publicKeyOf(key_); }
std::string FakeLog::publicKeyPem() const { return testpki::publicKeyPem(key_); }
std::string FakeLog::logID() const { return hex::encode(crypto::sha256(testpki::publicKeyDer(key_))); }

void FakeLog::setFaults(Faults faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
}

FakeLog::Faults FakeLog::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

HttpResponse FakeLog::searchIndex(const HttpRequest& request) const {
  // Parsed without exceptions: malformed JSON gives a discarded value, which is no object and so
  // takes the 400 path.
  const json query = json::parse(request.body, nullptr, false);
  if (!query.is_object() || !query.contains("hash") || !query["hash"].is_string()) {
    return logError(400, "invalid search query");
  }
  const std::string hash = query["hash"].get<std::string>();
  json ids = json::array();
  std::lock_guard lock(mutex_);
  // The older trees first, as their entries were logged first.
  for (const FakeLog* shard : shards_) {
    for (const auto& id : json::parse(shard->searchIndex(request).body)) ids.push_back(id);
  }
  for (const Entry& e : entries_) {
    // Entries added without a hash are skipped, or the query "sha256:" would match them all.
    if (!e.artifactHash.empty() && "sha256:" + e.artifactHash == hash) ids.push_back(e.entryID);
  }
  return jsonAnswer(ids);
}

HttpResponse FakeLog::getLogEntryByUUID(const HttpRequest& request) const {
  const Faults f = faults();
  const std::string_view prefix = "/api/v1/log/entries/";
  // The min keeps substr in range for a path shorter than the prefix; the length check below then
  // refuses the empty ID.
  std::string id = request.path.substr(std::min(request.path.size(), prefix.size()));
  std::ranges::transform(id, id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (id.size() != 64 && id.size() != 80) return logError(400, "invalid entry ID");
  // An 80-digit ID is cut to its last 64 digits, the leaf hash, so both forms find the same entry.
  const std::string uuid = id.substr(id.size() - 64);
  std::lock_guard lock(mutex_);
  // Entries with equal bodies share a leaf hash; the first one added answers for them.
  const auto it = std::ranges::find(entries_, uuid, &Entry::uuid);
  if (it == entries_.end()) {
    for (const FakeLog* shard : shards_) {
      // Only a 404 moves on to the next shard; another status, success or error, is the final
      // answer.
      if (auto answer = shard->getLogEntryByUUID(request); answer.status != 404) return answer;
    }
    return logError(404, "entry not found");
  }
  if (f.emptyAnswer) return jsonAnswer(json::object());
  const std::int64_t proofSize = f.proofSize.value_or(size());
  json rec = record(it->index, proofSize);
  if (f.editRecord) f.editRecord(rec);
  json answer = json::object();
  answer[f.answerKey.value_or(it->entryID)] = rec;
  if (f.extraEntry) {
    const Entry& other = entry(*f.extraEntry);
    answer[other.entryID] = record(other.index, proofSize);
  }
  return jsonAnswer(answer);
}

json FakeLog::treeInfo() const {
  const Faults f = faults();
  // A `headRoot` fault appears both in the JSON root and in the checkpoint, while `headText`
  // replaces the checkpoint alone.
  const std::int64_t headSize = f.headSize.value_or(size());
  json info = {
      {"rootHash", hex::encode(f.headRoot ? *f.headRoot : root(headSize))},
      {"signedTreeHead", f.headText ? *f.headText : checkpoint(headSize, f.headRoot, f.headSigner)},
      {"treeID", std::to_string(treeID_)},
      {"treeSize", headSize},
  };
  return info;
}

HttpResponse FakeLog::getLogInfo(const HttpRequest&) const {
  const Faults f = faults();
  json info = treeInfo();
  std::vector<const FakeLog*> shards;
  {
    // The list is copied so that the shards are asked without holding this log's mutex.
    std::lock_guard lock(mutex_);
    shards = shards_;
  }
  if (!shards.empty()) {
    json listed = json::array();
    for (const FakeLog* shard : shards) {
      json shardInfo = shard->treeInfo();
      if (const Faults sf = shard->faults(); sf.editLogInfo) sf.editLogInfo(shardInfo);
      listed.push_back(std::move(shardInfo));
    }
    info["inactiveShards"] = std::move(listed);
  }
  // Runs after the shards are listed, so an edit can change `inactiveShards` too.
  if (f.editLogInfo) f.editLogInfo(info);
  return jsonAnswer(info);
}

Result<const FakeLog*> FakeLog::shardFor(const HttpRequest& request) const {
  const auto wanted = request.queryValue("treeID");
  if (!wanted) return nullptr;
  const auto id = number(wanted);
  if (!id) return fail("invalid tree ID");
  if (*id == treeID_) return nullptr;
  std::lock_guard lock(mutex_);
  for (const FakeLog* shard : shards_) {
    if (shard->treeID() == *id) return shard;
  }
  return fail("no such tree");
}

HttpResponse FakeLog::getLogProof(const HttpRequest& request) const {
  const auto shard = shardFor(request);
  if (!shard) return logError(400, shard.error().message());
  if (*shard != nullptr) return (*shard)->ownLogProof(request);
  return ownLogProof(request);
}

HttpResponse FakeLog::ownLogProof(const HttpRequest& request) const {
  const Faults f = faults();
  const auto first = number(request.queryValue("firstSize"));
  const auto last = number(request.queryValue("lastSize"));
  // The missing cases come first because the later tests dereference both. Past this check 1 <=
  // first <= last <= size holds, so proof and root stay inside the tree.
  if (!first || !last || *first < 1 || *first > *last || *last > size()) {
    return logError(400, "invalid tree sizes");
  }
  json answer = {
      {"hashes", hexAll(consistencyProof(*first, *last))},
      {"rootHash", hex::encode(root(*last))},
  };
  if (f.editConsistency) f.editConsistency(answer);
  return jsonAnswer(answer);
}

void FakeLog::serve(HttpServer& server) {
  server.route("POST", "/api/v1/index/retrieve", [this](const HttpRequest& r) { return searchIndex(r); });
  server.route("GET", "/api/v1/log/entries/*", [this](const HttpRequest& r) { return getLogEntryByUUID(r); });
  server.route("GET", "/api/v1/log", [this](const HttpRequest& r) { return getLogInfo(r); });
  server.route("GET", "/api/v1/log/proof", [this](const HttpRequest& r) { return getLogProof(r); });
}

}  // namespace quillet::testing
