#include "pkg/provenance/net/curl.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>

namespace quillet::curl {

const Error errorNoHttpsClient = Error::sentinel("cannot load the HTTPS client");

namespace {

// The loader's last reason, or `otherwise` when it gives none.
std::string loaderReason(const char* otherwise) {
  const char* reason = ::dlerror();
  return reason != nullptr ? reason : otherwise;
}

// Resolves `name` into `entry`; false (with the loader's reason kept) when
// the library has no such symbol.
template <class F>
bool resolve(void* library, const char* name, F& entry, std::string& reason) {
  (void)::dlerror();  // clears an earlier reason
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) {
    reason = loaderReason(name);
    return false;
  }
  entry = reinterpret_cast<F>(symbol);
  return true;
}

Result<Api> loadOnce() {
  // Exactly the ABI the header describes; no other name is tried.
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    return fail(errorf("%w: %s", errorNoHttpsClient, loaderReason("libcurl.so.4: not loaded")));
  }
  Api api{};
  std::string reason;
  const bool resolved = resolve(library, "curl_global_init", api.global_init, reason) &&
                        resolve(library, "curl_easy_init", api.easy_init, reason) &&
                        resolve(library, "curl_easy_cleanup", api.easy_cleanup, reason) &&
                        resolve(library, "curl_easy_reset", api.easy_reset, reason) &&
                        resolve(library, "curl_easy_setopt", api.easy_setopt, reason) &&
                        resolve(library, "curl_easy_getinfo", api.easy_getinfo, reason) &&
                        resolve(library, "curl_easy_perform", api.easy_perform, reason) &&
                        resolve(library, "curl_easy_strerror", api.easy_strerror, reason) &&
                        resolve(library, "curl_slist_append", api.slist_append, reason) &&
                        resolve(library, "curl_slist_free_all", api.slist_free_all, reason);
  // The library stays loaded for the rest of the process either way: a
  // library that failed here is not tried again.
  if (!resolved) return fail(errorf("%w: %s", errorNoHttpsClient, reason));
  if (const CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return fail(errorf("curl_global_init: %s", api.easy_strerror(code)));
  }
  return api;
}

}  // namespace

namespace {

// The outcome of the one attempt to load libcurl, made by the first call of
// load() in the process and kept, unchanged, to its end.
struct LoadState {
  std::mutex mutex;
  std::optional<Result<Api>> outcome;
};

LoadState& loadState() {
  static LoadState state;
  return state;
}

}  // namespace

Result<const Api*> load() {
  LoadState& state = loadState();
  const std::lock_guard lock(state.mutex);
  if (!state.outcome) state.outcome.emplace(loadOnce());
  const Result<Api>& loaded = *state.outcome;
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

std::optional<Error> loadFailure() {
  LoadState& state = loadState();
  const std::lock_guard lock(state.mutex);
  if (!state.outcome || *state.outcome || !is(state.outcome->error(), errorNoHttpsClient)) return std::nullopt;
  return state.outcome->error();
}

Result<Easy> newEasy() {
  auto api = load();
  if (!api) return fail(api.error());
  Easy easy((*api)->easy_init(), EasyDeleter{*api});
  if (!easy) return fail("curl_easy_init failed");
  return easy;
}

Status append(const Api& api, Slist& list, const char* line) {
  curl_slist* grown = api.slist_append(list.get(), line);
  if (grown == nullptr) return fail("curl_slist_append failed");
  // On success the old head is part of the grown list.
  (void)list.release();
  list.get_deleter().api = &api;
  list.reset(grown);
  return {};
}

}  // namespace quillet::curl
