#include "platform/url_stream.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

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
  decltype(&curl_free) free = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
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
                Bind(library, "curl_free", curl.free) &&
                Bind(library, "curl_url_cleanup", curl.url_cleanup) &&
                Bind(library, "curl_url_get", curl.url_get) &&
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

// What FetchUrl makes of an address before any transfer: why it cannot be
// fetched, or for a file address, the file's path.
struct ParsedAddress {
  std::string problem;
  bool is_file = false;
  std::string file_path;
};

// An address must name its scheme: libcurl would otherwise guess http, and
// "tmp/page.html" meant as a file would go to a host named "tmp". libcurl
// also refuses a file address that names another host.
ParsedAddress ParseAddress(const std::string& url) {
  struct CurlFree {
    void operator()(char* text) const { Curl().free(text); }
  };
  using CurlText = std::unique_ptr<char, CurlFree>;
  const UrlHandle parsed(Curl().url());
  if (!parsed) throw std::bad_alloc();
  ParsedAddress address;
  CURLUcode code = Curl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  char* text = nullptr;
  if (code == CURLUE_OK) {
    code = Curl().url_get(parsed.get(), CURLUPART_SCHEME, &text, 0);
  }
  const CurlText scheme(text);
  if (code == CURLUE_OK && std::string_view(scheme.get()) == "file") {
    address.is_file = true;
    text = nullptr;
    code = Curl().url_get(parsed.get(), CURLUPART_PATH, &text, CURLU_URLDECODE);
    const CurlText path(text);
    if (code == CURLUE_OK) address.file_path = path.get();
  }
  if (code == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
  if (code != CURLUE_OK) {
    address.problem =
        std::string("address not understood: ") + Curl().url_strerror(code);
  }
  return address;
}

// A file address is read here rather than by libcurl, whose file reader takes
// a failing read (EIO, as from /proc/self/mem or a failing disk) for the end
// of the file and reports success. As for a download, the receiver gets the
// bytes piece by piece; failures are the system's reasons ("Is a directory").
FetchResult ReadFile(const std::string& path, const UrlRequest& request,
                     BodyReceiver& receiver) {
  struct Closer {
    void operator()(const int* fd) const { close(*fd); }
  };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {std::strerror(errno)};
  const std::unique_ptr<const int, Closer> closer(&fd);
  struct stat st;
  // A size of 0 is what /proc and /sys files say whatever they hold.
  const std::int64_t length =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
          ? static_cast<std::int64_t>(st.st_size)
          : -1;
  const std::int64_t max_bytes =
      std::max<std::int64_t>(0, request.max_body_bytes);
  std::vector<char> buffer(256 * 1024);
  std::int64_t received = 0;
  for (bool begun = false;;) {
    if (request.cancelled != nullptr &&
        request.cancelled->load(std::memory_order_relaxed)) {
      return {"cancelled"};
    }
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return {std::strerror(errno)};
    }
    if (n > max_bytes - received) {
      return {"page larger than " + std::to_string(max_bytes) +
              " bytes abandoned"};
    }
    if (!begun) {
      begun = true;
      receiver.Begin(0, length > max_bytes ? -1 : length);
    }
    receiver.Append(
        std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    received += n;
  }
}

// What the callbacks share: where the body goes, why the transfer was
// stopped early, and what a receiver threw.
struct Transfer {
  CURL* curl = nullptr;
  BodyReceiver* receiver = nullptr;
  std::int64_t max_bytes = 0;
  std::int64_t received = 0;
  const std::atomic<bool>* cancelled = nullptr;
  bool begun = false;
  bool too_large = false;
  bool was_cancelled = false;
  std::exception_ptr thrown;
};

int HttpStatus(CURL* curl) {
  long status = 0;
  Curl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

std::size_t WriteBody(char* data, std::size_t size, std::size_t count,
                      void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const auto room =
      static_cast<std::uint64_t>(transfer.max_bytes - transfer.received);
  if (n > room) {
    transfer.too_large = true;
    return 0;  // any count but n aborts the transfer
  }
  // An exception must not unwind through libcurl's C frames: abort the
  // transfer here and throw again once curl_easy_perform has returned.
  try {
    if (!transfer.begun) {
      transfer.begun = true;
      curl_off_t length = -1;
      Curl().easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                          &length);
      if (length > transfer.max_bytes) length = -1;
      const char* content_type = nullptr;
      Curl().easy_getinfo(transfer.curl, CURLINFO_CONTENT_TYPE, &content_type);
      transfer.receiver->ContentType(content_type ? content_type : "");
      transfer.receiver->Begin(HttpStatus(transfer.curl), length);
    }
    transfer.receiver->Append(std::string_view(data, n));
  } catch (...) {
    transfer.thrown = std::current_exception();
    return 0;
  }
  transfer.received += static_cast<std::int64_t>(n);
  return n;
}

// Called by libcurl several times a second, also while nothing arrives.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.cancelled != nullptr &&
      transfer.cancelled->load(std::memory_order_relaxed)) {
    transfer.was_cancelled = true;
    return 1;  // non-zero aborts the transfer
  }
  return 0;
}

// A header value that would end its line early could add headers of its
// own; such a value is refused rather than sent.
bool IsHeaderValueSafe(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) ==
         std::string_view::npos;
}

// A cookie field must not break the line it is stored in.
bool IsCookieFieldSafe(std::string_view field) {
  return field.find_first_of(std::string_view("\r\n\t\0", 4)) ==
         std::string_view::npos;
}

// A cookie in the Netscape cookie-file form that libcurl reads: domain,
// whether hosts under it match, path, secure, expiry (0: for this session),
// name, value.
std::string CookieLine(const UrlCookie& cookie) {
  const bool under = cookie.domain.starts_with('.');
  return cookie.domain + '\t' + (under ? "TRUE" : "FALSE") + '\t' +
         (cookie.path.empty() ? "/" : cookie.path) + '\t' +
         (cookie.secure ? "TRUE" : "FALSE") + "\t0\t" + cookie.name + '\t' +
         cookie.value;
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
               Transfer& transfer, char* error_buffer) {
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
  set(CURLOPT_PROTOCOLS_STR, "http,https");  // files are read by ReadFile
  set(CURLOPT_FOLLOWLOCATION, 1L);
  // A redirect from the web never leads to a local file or another protocol.
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_MAXREDIRS, 20L);  // as many as a browser follows
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  set(CURLOPT_LOW_SPEED_LIMIT,
      std::max<long>(1, static_cast<long>(request.min_bytes_per_second)));
  set(CURLOPT_LOW_SPEED_TIME, stall_seconds);
  if (request.deadline.count() > 0) {
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline.count()));
  }
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::max<std::int64_t>(
                                     0, request.max_body_bytes)));
  set(CURLOPT_NOSIGNAL, 1L);  // no SIGALRM: the caller may have threads
  set(CURLOPT_BUFFERSIZE, 256L * 1024);  // fewer, larger writes for big pages
  if (!request.user_agent_utf8.empty()) {
    set(CURLOPT_USERAGENT, request.user_agent_utf8.c_str());
  }
  // The cookies go into libcurl's cookie engine, which picks for every
  // request, redirects included, those that belong to its address.
  for (const UrlCookie& cookie : request.cookies) {
    set(CURLOPT_COOKIELIST, CookieLine(cookie).c_str());
  }
  set(CURLOPT_WRITEFUNCTION, &WriteBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_XFERINFOFUNCTION, &Progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  set(CURLOPT_NOPROGRESS, 0L);
  return ok;
}

// A body past the limit, by its announced length or as it arrived.
bool TooLarge(CURLcode code, const Transfer& transfer) {
  return !transfer.was_cancelled &&
         (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED);
}

std::string FailureText(CURL* curl, CURLcode code, const Transfer& transfer,
                        const char* error_buffer) {
  if (transfer.was_cancelled) return "cancelled";
  if (TooLarge(code, transfer)) {
    return "page larger than " + std::to_string(transfer.max_bytes) +
           " bytes abandoned";
  }
  long redirects = 0;
  Curl().easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
  if (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) {
    const char* target = nullptr;
    Curl().easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &target);
    return "HTTP redirect to " + SchemeOf(target ? target : "") + ":// refused";
  }
  if (error_buffer[0] != '\0') return error_buffer;
  // libcurl gives a header line past its limit (100 KiB) no message of its
  // own and CURLE_OUT_OF_MEMORY as the code: before the body, that is the
  // answer's fault, not a lack of memory here.
  if (code == CURLE_OUT_OF_MEMORY && !transfer.begun) {
    return "response header too large";
  }
  return Curl().easy_strerror(code);
}

}  // namespace

FetchResult FetchUrl(std::string_view url_utf8, const UrlRequest& request,
                     BodyReceiver& receiver) {
  if (url_utf8.empty()) return {"empty address"};
  if (url_utf8.find('\0') != std::string_view::npos) {
    return {"address holds a zero byte"};
  }
  if (!IsHeaderValueSafe(request.user_agent_utf8)) {
    return {"User-Agent holds a line break"};
  }
  for (const UrlCookie& cookie : request.cookies) {
    if (!IsCookieFieldSafe(cookie.name) || !IsCookieFieldSafe(cookie.value) ||
        !IsCookieFieldSafe(cookie.domain) || !IsCookieFieldSafe(cookie.path)) {
      return {"a cookie holds a line break, a tab or a zero byte"};
    }
  }
  if (!CurlReady()) {
    return {Curl().loaded ? "libcurl could not be initialised"
                          : "libcurl (libcurl.so.4) could not be loaded"};
  }
  const EasyHandle curl(Curl().easy_init());
  if (!curl) return {"libcurl could not make a handle"};

  const std::string url(url_utf8);
  ParsedAddress address = ParseAddress(url);
  if (!address.problem.empty()) return {std::move(address.problem)};
  if (address.is_file) return ReadFile(address.file_path, request, receiver);

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.receiver = &receiver;
  transfer.max_bytes = std::max<std::int64_t>(0, request.max_body_bytes);
  transfer.cancelled = request.cancelled;
  char error_buffer[CURL_ERROR_SIZE] = {};
  if (!Configure(curl.get(), url, request, transfer, error_buffer)) {
    return {"libcurl refused an option of the request"};
  }
  const CURLcode code = Curl().easy_perform(curl.get());
  if (transfer.thrown) std::rethrow_exception(transfer.thrown);
  if (code != CURLE_OK) {
    return {FailureText(curl.get(), code, transfer, error_buffer),
            HttpStatus(curl.get()), TooLarge(code, transfer)};
  }
  return {{}, HttpStatus(curl.get())};
}

std::string AddressForDisplay(std::string_view url_utf8) {
  std::string shown;
  // The password sits between the scheme's "://" and the first "@" of the
  // authority, after the user name's ":".
  const std::size_t scheme_end = url_utf8.find("://");
  std::size_t password = std::string_view::npos, password_end = 0;
  if (scheme_end != std::string_view::npos) {
    const std::size_t authority = scheme_end + 3;
    const std::size_t authority_end =
        std::min(url_utf8.find_first_of("/?#", authority), url_utf8.size());
    const std::size_t at = url_utf8.rfind('@', authority_end);
    if (at != std::string_view::npos && at >= authority) {
      const std::size_t colon = url_utf8.find(':', authority);
      // An empty password hides nothing.
      if (colon != std::string_view::npos && colon + 1 < at) {
        password = colon + 1;
        password_end = at;
      }
    }
  }
  for (std::size_t i = 0; i < url_utf8.size(); ++i) {
    if (i == password) {
      shown += "***";
      i = password_end - 1;
      continue;
    }
    const auto c = static_cast<unsigned char>(url_utf8[i]);
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace kaidoku
