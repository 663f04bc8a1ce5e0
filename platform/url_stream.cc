#include "platform/url_stream.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace kaidoku {
namespace {

// libcurl and what it pulls in (TLS, LDAP, SSH, ...) are loaded on the first
// download, not at start: mapping those libraries takes most of a short
// kaidoku-repair run that only reads files.
struct CurlLibrary {
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_strerror) url_strerror = nullptr;
  decltype(&curl_url) url = nullptr;
  bool loaded = false;
};

template <typename F>
bool Bind(void* library, const char* name, F& to) {
  to = reinterpret_cast<F>(dlsym(library, name));
  return to != nullptr;
}

CurlLibrary LoadCurl() {
  CurlLibrary curl;
  // Kept open for the life of the process, like a linked library.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return curl;
  curl.loaded = Bind(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                Bind(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                Bind(library, "curl_easy_init", curl.easy_init) &&
                Bind(library, "curl_easy_perform", curl.easy_perform) &&
                Bind(library, "curl_easy_setopt", curl.easy_setopt) &&
                Bind(library, "curl_easy_strerror", curl.easy_strerror) &&
                Bind(library, "curl_global_init", curl.global_init) &&
                Bind(library, "curl_slist_append", curl.slist_append) &&
                Bind(library, "curl_slist_free_all", curl.slist_free_all) &&
                Bind(library, "curl_url_cleanup", curl.url_cleanup) &&
                Bind(library, "curl_url_set", curl.url_set) &&
                Bind(library, "curl_url_strerror", curl.url_strerror) &&
                Bind(library, "curl_url", curl.url);
  return curl;
}

const CurlLibrary& Curl() {
  static const CurlLibrary curl = LoadCurl();
  return curl;
}

// curl_global_init must run before the first handle and not concurrently
// with another; a function-local static gives both. There is no matching
// curl_global_cleanup: the process may hold handles until it exits.
bool CurlReady() {
  static const bool ready =
      Curl().loaded && Curl().global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct EasyCleanup {
  void operator()(CURL* handle) const { Curl().easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct UrlCleanup {
  void operator()(CURLU* url) const { Curl().url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

// An address must name its scheme: libcurl would otherwise guess http, and
// "tmp/page.html" meant as a file would go to a host named "tmp".
std::string AddressProblem(const std::string& url) {
  const UrlHandle parsed(Curl().url());
  if (!parsed) throw std::bad_alloc();
  const CURLUcode code =
      Curl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code == CURLUE_OK) return {};
  if (code == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
  return std::string("address not understood: ") + Curl().url_strerror(code);
}

struct HeaderListFree {
  void operator()(curl_slist* list) const { Curl().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

// Where the write callback puts the body, and why it stopped the transfer
// when it did.
struct BodySink {
  CURL* curl = nullptr;
  std::string body;
  std::int64_t max_bytes = 0;
  bool too_large = false;
  bool out_of_memory = false;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count,
                      void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  const auto room = static_cast<std::uint64_t>(
      sink.max_bytes - static_cast<std::int64_t>(sink.body.size()));
  if (n > room) {
    sink.too_large = true;
    return 0;  // any count but n aborts the transfer
  }
  try {
    if (sink.body.empty()) {
      // Room for the announced length at once, rather than growing the
      // buffer step by step through a megabyte page.
      curl_off_t announced = -1;
      Curl().easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                          &announced);
      if (announced > 0 && announced <= sink.max_bytes) {
        sink.body.reserve(static_cast<std::size_t>(announced));
      }
    }
    sink.body.append(data, n);
  } catch (const std::bad_alloc&) {
    // An exception must not unwind through libcurl's C frames: abort the
    // transfer here and throw again once curl_easy_perform has returned.
    sink.out_of_memory = true;
    return 0;
  }
  return n;
}

// A header value that would end its line early could add headers of its
// own; such a value is refused rather than sent.
bool IsHeaderValueSafe(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) ==
         std::string_view::npos;
}

// The scheme of an address, in lower case ("file" of "FILE:///x").
std::string SchemeOf(std::string_view url) {
  std::string scheme(url.substr(0, std::min(url.find(':'), url.size())));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

// Everything that makes the request; false when libcurl refuses an option.
bool Configure(CURL* curl, const std::string& url, const UrlRequest& request,
               curl_slist* headers, BodySink& sink, char* error_buffer) {
  const long stall_seconds =
      std::max<long>(1, static_cast<long>(request.stall_limit.count()));
  const long connect_ms =
      std::max<long>(1, static_cast<long>(request.connect_timeout.count()));
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && Curl().easy_setopt(curl, option, value) == CURLE_OK;
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https,file");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  // A redirect from the web never leads to a local file or another protocol.
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_MAXREDIRS, 20L);  // as many as a browser follows
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, stall_seconds);
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::max<std::int64_t>(
                                     0, request.max_body_bytes)));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_BUFFERSIZE,
      256L * 1024);  // fewer, larger writes for big pages  // no SIGALRM: the
                     // caller may have threads
  if (!request.user_agent_utf8.empty()) {
    set(CURLOPT_USERAGENT, request.user_agent_utf8.c_str());
  }
  if (headers != nullptr) set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_WRITEFUNCTION, &WriteBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  return ok;
}

std::string FailureText(CURL* curl, CURLcode code, const BodySink& sink,
                        const char* error_buffer, std::int64_t max_bytes) {
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return "page larger than " + std::to_string(max_bytes) + " bytes abandoned";
  }
  long redirects = 0;
  Curl().easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
  if (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) {
    const char* target = nullptr;
    Curl().easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &target);
    return "HTTP redirect to " + SchemeOf(target ? target : "") + ":// refused";
  }
  if (error_buffer[0] != '\0') return error_buffer;
  return Curl().easy_strerror(code);
}

}  // namespace

UrlStream UrlStream::Open(std::string_view url_utf8,
                          const UrlRequest& request) {
  UrlStream stream;
  auto fail = [&stream](std::string why) {
    stream.error_utf8_ = std::move(why);
    return std::move(stream);
  };
  if (url_utf8.empty()) return fail("empty address");
  if (url_utf8.find('\0') != std::string_view::npos) {
    return fail("address holds a zero byte");
  }
  if (!IsHeaderValueSafe(request.user_agent_utf8)) {
    return fail("User-Agent holds a line break");
  }
  if (!IsHeaderValueSafe(request.cookie_header)) {
    return fail("Cookie header holds a line break");
  }
  if (!CurlReady()) {
    return fail(Curl().loaded ? "libcurl could not be initialised"
                              : "libcurl (libcurl.so.4) could not be loaded");
  }
  const EasyHandle curl(Curl().easy_init());
  if (!curl) return fail("libcurl could not make a handle");

  const std::string url(url_utf8);
  if (std::string problem = AddressProblem(url); !problem.empty()) {
    return fail(std::move(problem));
  }

  // A Cookie header given this way (unlike CURLOPT_COOKIE) is dropped by
  // libcurl when a redirect leads to another host, port or scheme, so the
  // browser's cookies reach only the address they belong to.
  HeaderList headers;
  if (!request.cookie_header.empty()) {
    const std::string line = "Cookie: " + request.cookie_header;
    headers.reset(Curl().slist_append(nullptr, line.c_str()));
    if (!headers) throw std::bad_alloc();
  }
  BodySink sink;
  sink.curl = curl.get();
  sink.max_bytes = std::max<std::int64_t>(0, request.max_body_bytes);
  char error_buffer[CURL_ERROR_SIZE] = {};
  if (!Configure(curl.get(), url, request, headers.get(), sink, error_buffer)) {
    return fail("libcurl refused an option of the request");
  }
  const CURLcode code = Curl().easy_perform(curl.get());
  if (sink.out_of_memory || code == CURLE_OUT_OF_MEMORY) {
    throw std::bad_alloc();
  }
  if (code != CURLE_OK) {
    return fail(
        FailureText(curl.get(), code, sink, error_buffer, sink.max_bytes));
  }
  long status = 0;
  Curl().easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  stream.open_ = true;
  stream.http_status_ = static_cast<int>(status);
  stream.body_ = std::move(sink.body);
  return stream;
}

std::int64_t UrlStream::Stat() const {
  return open_ ? static_cast<std::int64_t>(body_.size()) : -1;
}

std::size_t UrlStream::Read(char* buffer, std::size_t count) {
  const std::size_t n = std::min(count, body_.size() - position_);
  if (n == 0) return 0;
  std::memcpy(buffer, body_.data() + position_, n);
  position_ += n;
  return n;
}

}  // namespace kaidoku
