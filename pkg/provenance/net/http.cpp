#include "pkg/provenance/net/http.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <new>

#include "pkg/provenance/codec/terminal_text.h"
#include "pkg/provenance/net/curl.h"

#ifndef QUILLET_MODULE_VERSION
#define QUILLET_MODULE_VERSION ""
#endif

namespace quillet::net {
namespace {

constexpr std::string_view kModuleVersion = QUILLET_MODULE_VERSION;

constexpr const char* kOs =
#if defined(__linux__)
    "linux";
#elif defined(__APPLE__)
    "darwin";
#elif defined(__FreeBSD__)
    "freebsd";
#else
    "unknown";
#endif

constexpr const char* kArch =
#if defined(__x86_64__)
    "amd64";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__i386__)
    "386";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
        "riscv64";
#else
        "unknown";
#endif

// What the curl callbacks of one transfer share.
struct Transfer {
  const Context* ctx;
  size_t maxBodyBytes;
  std::string body;
  bool overflow = false;
  bool outOfMemory = false;  // no exception may cross curl: it is thrown again after the transfer
};

// Appends what curl received; past the cap, or when the body cannot grow,
// it stops the transfer with a flag saying why.
size_t onBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (n > t->maxBodyBytes - t->body.size()) {
    t->overflow = true;
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    t->body.append(data, n);
  } catch (const std::bad_alloc&) {
    t->outOfMemory = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Called by curl while the transfer runs (also when it is idle); a non-zero
// answer aborts it, which is how cancellation reaches a running request.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->check() ? 0 : 1;
}

// "Get", "Post": the verb as it opens a transport error, e.g.
// `Post "https://host/api": context canceled`.
std::string verbOf(std::string_view method) {
  std::string out(method);
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

// The whole exchange ends at the earlier of the request's own limit and the
// context's deadline; curl counts whole milliseconds, so round up to never
// stop before the deadline.
std::optional<std::chrono::milliseconds> overallLimit(const Context& ctx, const Request& request) {
  std::optional<std::chrono::milliseconds> limit = request.timeout;
  if (auto deadline = ctx.deadline()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    left = std::max(left, std::chrono::milliseconds(1));
    if (!limit || left < *limit) limit = left;
  }
  return limit;
}

// What one exchange hands to curl; all of it outlives the transfer.
struct Exchange {
  const Request& request;
  const std::string& caDirectory;  // empty: curl's CA bundle file
  curl_slist* headers;
  Transfer* transfer;
  char* errorText;  // CURL_ERROR_SIZE bytes
  const std::string& agent;
  std::optional<std::chrono::milliseconds> limit;
  std::chrono::seconds connectTimeout;
  std::chrono::seconds stallLimit;
};

// Sets every option of one exchange on the freshly reset handle `h`; false
// when curl refuses any of them.
bool configure(const curl::Api& api, CURL* h, const Exchange& x) {
  bool set = true;
  auto opt = [&](CURLoption option, auto value) { set = set && api.easy_setopt(h, option, value) == CURLE_OK; };
  opt(CURLOPT_URL, x.request.url.c_str());
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  opt(CURLOPT_FOLLOWLOCATION, 0L);
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  // Reading the whole bundle costs more than the rest of a verification;
  // the directory gives each handshake only the issuers it asks for.
  if (!x.caDirectory.empty()) {
    opt(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    opt(CURLOPT_CAPATH, x.caDirectory.c_str());
  }
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_USERAGENT, x.agent.c_str());
  opt(CURLOPT_HTTPHEADER, x.headers);
  opt(CURLOPT_ERRORBUFFER, x.errorText);
  opt(CURLOPT_WRITEFUNCTION, &onBody);
  opt(CURLOPT_WRITEDATA, static_cast<void*>(x.transfer));
  opt(CURLOPT_NOPROGRESS, 0L);
  opt(CURLOPT_XFERINFOFUNCTION, &onProgress);
  opt(CURLOPT_XFERINFODATA, static_cast<void*>(x.transfer));
  // Refuses an announced length over the cap before any byte is read.
  opt(CURLOPT_MAXFILESIZE_LARGE,
      static_cast<curl_off_t>(std::min<size_t>(x.request.maxBodyBytes, std::numeric_limits<curl_off_t>::max())));
  if (x.limit) opt(CURLOPT_TIMEOUT_MS, static_cast<long>(x.limit->count()));
  // A silent peer fails: no connection within connectTimeout, or less than
  // one byte per second over stallLimit once connected.
  opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(x.connectTimeout).count()));
  opt(CURLOPT_LOW_SPEED_LIMIT, 1L);
  opt(CURLOPT_LOW_SPEED_TIME, static_cast<long>(x.stallLimit.count()));
  if (x.request.method == "POST") {
    opt(CURLOPT_POST, 1L);
    opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.request.body.size()));
    opt(CURLOPT_COPYPOSTFIELDS, x.request.body.c_str());
  } else {
    opt(CURLOPT_HTTPGET, 1L);
  }
  return set;
}

// The system's hashed CA directory, as curl was built to use it; empty when
// there is none, and curl then reads its CA bundle file.
std::string caDirectory(const curl::Api& api, CURL* h) {
  char* dir = nullptr;
  if (api.easy_getinfo(h, CURLINFO_CAPATH, &dir) != CURLE_OK || dir == nullptr) return {};
  struct stat st {};
  if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return dir;
}

// The request's header lines, and no "Expect: 100-continue" round trip
// before a body.
Result<curl::Slist> headerList(const curl::Api& api, const Request& request) {
  curl::Slist headers;
  for (const auto& line : request.headers) {
    if (auto ok = curl::append(api, headers, line.c_str()); !ok) return fail(ok.error());
  }
  if (auto ok = curl::append(api, headers, "Expect:"); !ok) return fail(ok.error());
  return headers;
}

// The answer of the exchange `h` just completed, with its body.
Response finishedResponse(const curl::Api& api, CURL* h, std::string body) {
  Response response;
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  char* contentType = nullptr;
  if (api.easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType != nullptr) {
    response.contentType = contentType;
  }
  response.body = std::move(body);
  return response;
}

// True when the exchange `h` just failed with `code` on a connection an
// earlier request had opened, before any byte of the answer came: the peer
// closed it (an HTTP/2 GOAWAY, a keep-alive connection it had dropped) and
// the request was never answered, so it may go once more on a new one.
bool failedUnansweredOnReusedConnection(const curl::Api& api, CURL* h, CURLcode code, const Transfer& transfer) {
  switch (code) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      break;
    default:
      return false;
  }
  long newConnections = -1;
  long headerBytes = -1;
  long status = -1;
  if (api.easy_getinfo(h, CURLINFO_NUM_CONNECTS, &newConnections) != CURLE_OK ||
      api.easy_getinfo(h, CURLINFO_HEADER_SIZE, &headerBytes) != CURLE_OK ||
      api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    return false;
  }
  return newConnections == 0 && headerBytes == 0 && status == 0 && transfer.body.empty() && !transfer.overflow;
}

}  // namespace

std::optional<Error> httpsClientFailure() { return curl::loadFailure(); }

std::string userAgent() {
  std::string_view version = kModuleVersion.empty() ? std::string_view("devel") : kModuleVersion;
  return sprintf("quillet/%s (%s; %s)", version, kOs, kArch);
}

struct HttpSession::Impl {
  curl::Easy easy;
  std::string caDirectory;  // see caDirectory(); found with the handle
};

HttpSession::HttpSession() : HttpSession(kConnectTimeout, kStallLimit) {}
HttpSession::HttpSession(std::chrono::seconds connectTimeout, std::chrono::seconds stallLimit)
    : impl_(std::make_unique<Impl>()),
      connectTimeout_(std::max(connectTimeout, std::chrono::seconds(1))),
      stallLimit_(std::max(stallLimit, std::chrono::seconds(1))) {}
HttpSession::~HttpSession() = default;
HttpSession::HttpSession(HttpSession&&) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&&) noexcept = default;

Result<Response> HttpSession::perform(const Context& ctx, const Request& request) {
  const std::string verb = verbOf(request.method);
  // The URL may carry text a server chose (a mirror's address, an entry ID).
  const std::string shownUrl = terminal::escapeControls(request.url);
  auto transportError = [&](std::string_view reason) {
    return errorf("%s \"%s\": %s", verb, shownUrl, terminal::escapeControls(reason));
  };
  if (auto ok = ctx.check(); !ok) return fail(errorf("%s \"%s\": %w", verb, shownUrl, ok.error()));
  if (request.method != "GET" && request.method != "POST") {
    return fail(transportError("unsupported method"));
  }

  if (!impl_) impl_ = std::make_unique<Impl>();
  if (!impl_->easy) {
    auto easy = curl::newEasy();
    if (!easy) return fail(transportError(easy.error().message()));
    impl_->easy = std::move(*easy);
    impl_->caDirectory = caDirectory(*impl_->easy.get_deleter().api, impl_->easy.get());
  }
  CURL* h = impl_->easy.get();
  const curl::Api& api = *impl_->easy.get_deleter().api;
  // Forgets the previous request's options (here, and again on the way out so
  // that the handle keeps no pointer into this frame) but keeps the open
  // connections, so the next request to the same host reuses its connection.
  api.easy_reset(h);
  struct Reset {
    const curl::Api& api;
    CURL* h;
    ~Reset() { api.easy_reset(h); }
  };

  auto headers = headerList(api, request);
  if (!headers) return fail(transportError(headers.error().message()));

  Transfer transfer{&ctx, request.maxBodyBytes, {}};
  char errorText[CURL_ERROR_SIZE] = {0};
  const std::string agent = userAgent();
  const Exchange exchange{.request = request,
                          .caDirectory = impl_->caDirectory,
                          .headers = headers->get(),
                          .transfer = &transfer,
                          .errorText = errorText,
                          .agent = agent,
                          .limit = overallLimit(ctx, request),
                          .connectTimeout = connectTimeout_,
                          .stallLimit = stallLimit_};

  const Reset reset{api, h};
  if (!configure(api, h, exchange)) return fail(transportError("cannot configure the request"));

  CURLcode code = api.easy_perform(h);
  if (code != CURLE_OK && !transfer.outOfMemory && ctx.check() &&
      failedUnansweredOnReusedConnection(api, h, code, transfer)) {
    // Once more, on exactly one new connection; an answered request is never
    // sent again.
    errorText[0] = 0;
    bool set = api.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
    if (exchange.limit) {
      // The time the failed attempt took counts against the exchange's limit.
      curl_off_t spentUs = 0;
      (void)api.easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &spentUs);  // 0 when unknown: the whole limit again
      const auto left = std::max<long long>(exchange.limit->count() - spentUs / 1000, 1);
      set = set && api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left)) == CURLE_OK;
    }
    if (!set) return fail(transportError("cannot configure the request"));
    code = api.easy_perform(h);
  }
  // Memory running out, here or inside curl, ends the run as it does anywhere.
  if (transfer.outOfMemory || code == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
  if (code != CURLE_OK) {
    // The context's own reason wins: a deadline or cancellation that struck
    // during the exchange is reported as such, with the context's error as cause.
    if (auto ok = ctx.check(); !ok) return fail(errorf("%s \"%s\": %w", verb, shownUrl, ok.error()));
    if (transfer.overflow || code == CURLE_FILESIZE_EXCEEDED) {
      return fail(transportError(sprintf("response body exceeds %d bytes", request.maxBodyBytes)));
    }
    return fail(transportError(errorText[0] != 0 ? errorText : api.easy_strerror(code)));
  }

  return finishedResponse(api, h, std::move(transfer.body));
}

}  // namespace quillet::net
