// RAII owners for libcurl objects, and the one process-wide initialisation.
// Every curl handle in quillet lives in one of these.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "pkg/provenance/errors/error.h"

namespace quillet::curl {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using Text = std::unique_ptr<char, TextDeleter>;  // text that curl allocated

// Runs curl_global_init exactly once per process, from whichever thread
// comes first; later calls return the first call's outcome.
Status globalInit();

// A new easy handle (after globalInit), or the reason there is none.
Result<Easy> newEasy();

// Appends "Name: value" to `list`, which may start empty.
Status append(Slist& list, const char* line);

}  // namespace quillet::curl
