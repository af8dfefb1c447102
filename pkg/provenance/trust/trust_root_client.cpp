#include "pkg/provenance/trust/trust_root_client.h"

#include <cstdlib>
#include <map>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/codec/terminal_text.h"
#include "pkg/provenance/sys/output.h"
#include "pkg/provenance/sys/settings.h"
#include "pkg/provenance/trust/local_files.h"
#include "pkg/provenance/trust/shipped_root.h"
#include "pkg/provenance/trust/tuf_remote.h"
#include "pkg/provenance/trust/tuf_store.h"

namespace quillet::trust {
namespace {

constexpr size_t kMaxTargetName = 1024;
constexpr size_t kMaxRemoteJson = 64u << 10;

std::string quoteName(std::string_view name) {
  std::string out = "\"";
  for (unsigned char c : name.substr(0, 200)) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      hex::appendByte(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  if (name.size() > 200) out += "...";
  return out + "\"";
}

void warnInMemory(std::string_view reason) {
  sys::writeStderr(sprintf("**Warning** Cannot use the local TUF copy (%s), keeping it in memory\n",
                           terminal::escapeControls(reason)));
}

void warnReadOnly(std::string_view reason) {
  sys::writeStderr(sprintf("**Warning** The local TUF copy is read-only (%s), using it without saving\n", reason));
}

// The mirror asked for, else the one "remote.json" in the local copy names,
// else the default one.
Result<MirrorUrls> chooseMirror(const TrustRootOptions& options) {
  const auto& localDir = options.localDir;
  std::string mirror(kDefaultMirror);
  if (options.mirror) {
    mirror = *options.mirror;
  } else if (localDir) {
    const auto path = *localDir / "remote.json";
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      auto text = readFile(path, kMaxRemoteJson);
      if (!text) return fail(text.error());
      auto named = mirrorFromRemoteJson(*text);
      if (!named) return fail(errorf("%s: %w", path.string(), named.error()));
      mirror = *named;
    }
  }
  auto urls = mirrorUrls(mirror);
  if (!urls) return fail(urls.error());
  return urls;
}

}  // namespace

Status checkTargetName(std::string_view name) {
  auto unsafe = [&] { return fail(errorf("unsafe target name %s", quoteName(name))); };
  if (name.size() > kMaxTargetName) return unsafe();
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '\\') return unsafe();
  }
  if (!isPlainRelativePath(name)) return unsafe();
  return {};
}

TrustRootOptions TrustRootOptions::fromEnvironment() {
  TrustRootOptions options;
  const char* tufRoot = std::getenv("TUF_ROOT");
  const char* home = std::getenv("HOME");
  if (tufRoot != nullptr && *tufRoot != '\0') {
    options.localDir = std::filesystem::path(tufRoot);
  } else if (home != nullptr && *home != '\0') {
    options.localDir = std::filesystem::path(home) / ".sigstore" / "root";
  } else {
    options.noLocalCopyReason = "no home directory";
  }
  options.inMemory = sys::onSetting("SIGSTORE_NO_CACHE");
  return options;
}

namespace {

// The local TUF copy as this run may use it.
struct LocalCopy {
  std::unique_ptr<MetadataStore> store;  // null: keep the metadata in memory
  std::optional<std::filesystem::path> targetsDir;
  bool targetsWritable = false;
};

// The local copy, unless asked not to or it cannot be used (then with a
// warning saying why). A copy that cannot be written is still a trusted copy:
// its root, metadata and targets are used, updates stay in memory.
LocalCopy openLocalCopy(const TrustRootOptions& options) {
  LocalCopy local;
  if (options.inMemory) return local;
  if (!options.localDir) {
    warnInMemory(options.noLocalCopyReason);
    return local;
  }
  const auto dbDir = *options.localDir / "tuf.db";
  const auto targetsDir = *options.localDir / "targets";
  auto opened = [&]() -> Result<std::unique_ptr<LevelDbMetadataStore>> {
    if (auto st = makeDirectories(*options.localDir); !st) return fail(st.error());
    return LevelDbMetadataStore::open(dbDir, options.busyWait);
  }();
  if (opened) {
    local.store = std::move(*opened);
    // Targets are written only into real directories, never through a link.
    if (auto st = checkRealDirectory(targetsDir); st) {
      local.targetsDir = targetsDir;
      local.targetsWritable = true;
    } else {
      warnInMemory(st.error().message());
    }
  } else if (auto copy = LevelDbMetadataStore::readCopy(dbDir)) {
    warnReadOnly(opened.error().message());
    local.store = std::move(*copy);
    local.targetsDir = targetsDir;
  } else {
    warnInMemory(opened.error().message());
  }
  return local;
}

}  // namespace

struct TrustRootClient::Impl {
  std::unique_ptr<Remote> remote;
  std::unique_ptr<MetadataStore> store;
  std::optional<Updater> updater;
  // Set while targets are read from disk.
  std::optional<std::filesystem::path> targetsDir;
  // Whether downloaded targets are kept there too (not in a read-only copy).
  bool targetsWritable = false;
  // Targets read during this run when there is no directory to keep them in.
  std::map<std::string, std::string> memoryTargets;
};

TrustRootClient::TrustRootClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrustRootClient::TrustRootClient(TrustRootClient&&) noexcept = default;
TrustRootClient& TrustRootClient::operator=(TrustRootClient&&) noexcept = default;
TrustRootClient::~TrustRootClient() = default;

Result<TrustRootClient> TrustRootClient::open(const net::Context& ctx, TrustRootOptions options) {
  auto mirror = chooseMirror(options);
  if (!mirror) return fail(mirror.error());

  auto impl = std::make_unique<Impl>();
  impl->remote = std::make_unique<HttpRemote>(ctx, std::move(*mirror));

  LocalCopy local = openLocalCopy(options);
  impl->store = local.store ? std::move(local.store) : std::make_unique<MemoryMetadataStore>();
  impl->targetsDir = std::move(local.targetsDir);
  impl->targetsWritable = local.targetsWritable;

  // The trust anchor: the local copy's root, else the one given, else the
  // shipped one. A local root that no longer loads is replaced by the anchor
  // quillet was given rather than ending every later run.
  const std::string anchor = options.initialRoot.empty() ? std::string(shippedRootMetadata()) : options.initialRoot;
  const std::optional<std::string> localRoot = impl->store->get("root.json");
  auto updater = Updater::create(localRoot.value_or(anchor), *impl->remote, *impl->store, options.now);
  if (!updater && localRoot) {
    updater = Updater::create(anchor, *impl->remote, *impl->store, options.now);
  }
  if (!updater) return fail(errorf("loading the trusted TUF root: %w", updater.error()));
  impl->updater.emplace(std::move(*updater));

  const bool fresh = impl->updater->hasFreshTimestamp() && impl->updater->loadFromStore();
  if (!fresh) {
    if (auto st = impl->updater->refresh(); !st) {
      return fail(errorf("updating TUF metadata: %w", st.error()));
    }
  }
  return TrustRootClient(std::move(impl));
}

Result<std::vector<TargetInfo>> TrustRootClient::topLevelTargets() { return impl_->updater->topLevelTargets(); }

Result<TargetInfo> TrustRootClient::targetInfo(const std::string& name) { return impl_->updater->targetInfo(name); }

Result<std::string> TrustRootClient::readTarget(const TargetInfo& target) {
  if (auto st = checkTargetName(target.name); !st) return fail(st.error());
  auto matches = [&](const std::string& data) { return bool(verifyTargetData(target, asBytes(data))); };

  if (const auto it = impl_->memoryTargets.find(target.name); it != impl_->memoryTargets.end()) {
    if (matches(it->second)) return it->second;
  }
  if (impl_->targetsDir) {
    // A cached file longer than the listed length is not read to its end.
    if (auto data = readFileBelow(*impl_->targetsDir, target.name, target.length); data && matches(*data)) {
      return *data;
    }
  }

  auto data = impl_->remote->fetchTarget(impl_->updater->targetDownloadPath(target), target.length);
  if (!data) return fail(data.error());
  if (auto st = verifyTargetData(target, asBytes(*data)); !st) {
    return fail(errorf("target %s: %w", target.name, st.error()));
  }
  // Keeping the target is a saving for the next run, never a reason to fail.
  // A folder on the way that is not a real directory ends the use of the
  // targets directory for this run.
  if (impl_->targetsDir && impl_->targetsWritable) {
    const Status kept = writeFileBelow(*impl_->targetsDir, target.name, *data);
    if (!kept && is(kept.error(), errorNotRealDirectory)) {
      warnInMemory(kept.error().message());
      impl_->targetsDir.reset();
    }
  }
  if (!impl_->targetsDir || !impl_->targetsWritable) {
    impl_->memoryTargets.insert_or_assign(target.name, *data);
  }
  return data;
}

}  // namespace quillet::trust
