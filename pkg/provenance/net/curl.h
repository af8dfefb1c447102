// libcurl, loaded on the first request: the one owner of the loaded library
// and its entry points, and RAII owners for its objects. Every curl handle in
// quillet lives in one of these; nothing else calls libcurl.
//
// quillet is not linked with libcurl: a run that makes no request never maps
// it nor the libraries it needs (TLS stacks, Kerberos, LDAP, SSH, HTTP/2).
// The first request loads exactly "libcurl.so.4", the ABI this header
// describes, resolves every entry point below once and initialises it.
#pragma once

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <memory>
#include <optional>

#include "pkg/provenance/errors/error.h"

namespace quillet::curl {

// The entry points quillet calls, resolved from the loaded library.
struct Api {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* handle);
  void (*easy_reset)(CURL* handle);
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  CURLcode (*easy_perform)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
};

// The process's one libcurl, loaded and initialised (curl_global_init) by
// the first call, from whichever thread comes first; later calls return the
// first call's outcome. It is never unloaded, as other threads may still use
// it at exit. Errors: errorNoHttpsClient wrapped as "cannot load the HTTPS
// client: <the loader's reason>" (no such library, a library without one of
// the entry points), or "curl_global_init: <curl's reason>".
Result<const Api*> load();

// The load() failure that errorNoHttpsClient names, once a call has met it;
// empty before any call and after a successful one. Loads nothing itself.
std::optional<Error> loadFailure();

// The sentinel of a libcurl that cannot be loaded: "cannot load the HTTPS
// client".
extern const Error errorNoHttpsClient;

struct EasyDeleter {
  const Api* api = nullptr;
  void operator()(CURL* h) const { api->easy_cleanup(h); }
};
struct SlistDeleter {
  const Api* api = nullptr;
  void operator()(curl_slist* l) const { api->slist_free_all(l); }
};

using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// A new easy handle of the loaded library, or the reason there is none.
Result<Easy> newEasy();

// Appends "Name: value" to `list`, which may start empty.
Status append(const Api& api, Slist& list, const char* line);

}  // namespace quillet::curl
