// The TUF update workflow against a scripted mirror: root rotation,
// timestamp, snapshot, targets and delegations with their version, rollback,
// length, hash and expiry checks; then the target lookups, download paths and
// target checks, and a second client that must accept what the first stored.
//
// The input is made of parts (fuzz/input.h): "now" (Unix seconds), "root"
// (the trusted root to start from), "remote:NAME" (metadata the mirror
// serves), "target:PATH" (a target the mirror serves), "store:NAME" (the
// local copy before the update) and "find" (target names to look up, one a
// line). Seeds come from fuzz/make_seeds.cpp.
#include <charconv>
#include <map>
#include <string>

#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/trust/trust_root_client.h"
#include "pkg/provenance/trust/tuf_updater.h"

using namespace quillet;
using namespace quillet::trust;
using fuzz::require;

namespace {

class ScriptedRemote : public Remote {
 public:
  std::map<std::string, std::string> metadata;
  std::map<std::string, std::string> targets;

  Result<std::optional<std::string>> fetchMetadata(const std::string& name, size_t maxLength) override {
    auto it = metadata.find(name);
    if (it == metadata.end()) return std::optional<std::string>();
    if (it->second.size() > maxLength) return fail(errorf("%s is longer than %d bytes", name, maxLength));
    return std::optional<std::string>(it->second);
  }
  Result<std::string> fetchTarget(const std::string& path, size_t maxLength) override {
    auto it = targets.find(path);
    if (it == targets.end()) return fail(errorf("%s not found", path));
    if (it->second.size() > maxLength) return fail(errorf("%s is longer than %d bytes", path, maxLength));
    return it->second;
  }
};

// The local copy, remembering whether an update wrote a root.
class RecordingStore : public MetadataStore {
 public:
  std::map<std::string, std::string> files;
  bool rootWritten = false;

  std::optional<std::string> get(const std::string& name) override {
    auto it = files.find(name);
    if (it == files.end() || it->second.empty()) return std::nullopt;
    return it->second;
  }
  Status put(const std::map<std::string, std::string>& batch) override {
    for (const auto& [name, content] : batch) {
      files[name] = content;
      if (name == "root.json") rootWritten = true;
    }
    return {};
  }
};

// What a client may do with a target it was handed: name a safe file, find
// its download path safe too, and check the mirror's bytes.
void useTarget(const Updater& updater, Remote& remote, const TargetInfo& target) {
  const std::string path = updater.targetDownloadPath(target);
  if (checkTargetName(target.name)) {
    require(static_cast<bool>(checkTargetName(path)), "a safe target name has a safe download path");
  }
  if (auto bytes = remote.fetchTarget(path, target.length)) {
    if (verifyTargetData(target, asBytes(*bytes))) {
      require(bytes->size() == target.length, "checked target data has the listed length");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::int64_t seconds = 1780000000;  // 2026-05-28
  std::string trustedRoot;
  ScriptedRemote remote;
  RecordingStore store;
  std::vector<std::string> names;
  for (const auto& [name, content] : fuzz::splitParts(fuzz::textOf(data, size))) {
    if (name == "now") {
      // Years 1970 to 2200 stay inside the clock's range.
      std::int64_t v = 0;
      auto [end, ec] = std::from_chars(content.data(), content.data() + content.size(), v);
      if (ec == std::errc() && v >= 0 && v < 7258118400) seconds = v;
    } else if (name == "root") {
      trustedRoot = std::string(content);
    } else if (name.starts_with("remote:")) {
      remote.metadata[std::string(name.substr(7))] = std::string(content);
    } else if (name.starts_with("target:")) {
      remote.targets[std::string(name.substr(7))] = std::string(content);
    } else if (name.starts_with("store:")) {
      store.files[std::string(name.substr(6))] = std::string(content);
    } else if (name == "find") {
      for (size_t at = 0; at <= content.size() && names.size() < 8;) {
        const size_t nl = std::min(content.find('\n', at), content.size());
        names.emplace_back(content.substr(at, nl - at));
        at = nl + 1;
      }
    }
  }
  const Updater::Clock::time_point now{std::chrono::seconds(seconds)};

  auto updater = Updater::create(trustedRoot, remote, store, now);
  if (!updater) return 0;
  const bool fresh = updater->hasFreshTimestamp();
  const Status updated = fresh ? updater->loadFromStore() : updater->refresh();
  if (!updated) {
    require(!updated.error().message().empty(), "a refused update says why");
    return 0;
  }
  if (auto top = updater->topLevelTargets()) {
    for (const auto& target : *top) useTarget(*updater, remote, target);
  }
  if (auto all = updater->targets()) {
    for (const auto& target : *all) {
      auto found = updater->targetInfo(target.name);
      require(found.has_value() && found->length == target.length && found->hashes == target.hashes,
              "a listed target is found as listed");
      useTarget(*updater, remote, target);
    }
  }
  for (const auto& name : names) {
    if (auto target = updater->targetInfo(name)) useTarget(*updater, remote, *target);
  }

  // What the update trusted and stored, a client starting from the local
  // copy alone accepts at the same instant.
  if (!fresh) {
    const std::string root = store.rootWritten ? store.get("root.json").value_or("") : trustedRoot;
    auto again = Updater::create(root, remote, store, now);
    require(again.has_value(), "the stored root opens a client");
    const Status loaded = again->loadFromStore();
    require(static_cast<bool>(loaded), "what an update stored loads from the store");
  }
  return 0;
}
