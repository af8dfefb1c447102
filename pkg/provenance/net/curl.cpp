#include "pkg/provenance/net/curl.h"

namespace quillet::curl {

Status globalInit() {
  // A function-local static is initialised once even under concurrent calls;
  // libcurl is never cleaned up, as other threads may still use it at exit.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return fail(sprintf("curl_global_init: %s", curl_easy_strerror(code)));
  return {};
}

Result<Easy> newEasy() {
  if (auto ok = globalInit(); !ok) return fail(ok.error());
  Easy easy(curl_easy_init());
  if (!easy) return fail("curl_easy_init failed");
  return easy;
}

Status append(Slist& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (grown == nullptr) return fail("curl_slist_append failed");
  // On success the old head is part of the grown list.
  (void)list.release();
  list.reset(grown);
  return {};
}

}  // namespace quillet::curl
