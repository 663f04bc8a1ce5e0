#include "cli/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/cli_error.h"
#include "cli/unique_fd.h"
#include "platform/url_stream.h"

namespace kaidoku::cli {
namespace {

// Reads a descriptor to its end: a file opened here, or standard input.
class DescriptorSource final : public InputSource {
 public:
  DescriptorSource(UniqueFd owned, int fd, std::string name)
      : owned_(std::move(owned)), fd_(fd), name_(std::move(name)) {}

  void ReadAll(const std::function<void(std::string_view)>& consume) override {
    std::vector<char> buffer(kReadSize);
    for (;;) {
      const ssize_t n = read(fd_, buffer.data(), buffer.size());
      if (n > 0) {
        consume(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      } else if (n == 0) {
        return;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitReadable();  // a non-blocking descriptor handed down to us
      } else if (errno != EINTR) {
        throw CliError::SystemFailure(name_, errno);
      }
    }
  }

  const std::string& Name() const override { return name_; }

  std::optional<FileId> RegularFile() const override {
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
  }

 private:
  void WaitReadable() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) {
      throw CliError::SystemFailure(name_, errno);
    }
  }

  UniqueFd owned_;
  int fd_;
  std::string name_;  // as messages show it
};

// An address (http, https, file), read through the same download as the
// window's repairs and handed on piece by piece as it arrives, so that a
// page of any size takes no more memory than a file does.
class DownloadSource final : public InputSource {
 public:
  explicit DownloadSource(std::string address)
      : address_(std::move(address)), name_(AddressForDisplay(address_)) {}

  void ReadAll(const std::function<void(std::string_view)>& consume) override {
    UrlRequest request;
    request.user_agent_utf8 = "kaidoku-repair/" KAIDOKU_VERSION;
    request.deadline = kDownloadDeadline;
    Pieces pieces(name_, consume, content_type_);
    const FetchResult result = FetchUrl(address_, request, pieces);
    if (!result.ok()) throw CliError::Failure(name_ + ": " + result.error_utf8);
    // An error answer without a body gives Begin no call.
    Pieces::CheckStatus(name_, result.http_status);
  }

  const std::string& Name() const override { return name_; }
  std::string ContentType() const override { return content_type_; }

 private:
  class Pieces final : public BodyReceiver {
   public:
    Pieces(const std::string& name,
           const std::function<void(std::string_view)>& consume,
           std::string& content_type)
        : name_(name), consume_(consume), content_type_(content_type) {}
    // The window shows an error page's body; saved as the page, it would
    // pass for the page. Refused before any of it is written.
    static void CheckStatus(const std::string& name, int http_status) {
      if (http_status >= 400) {
        throw CliError::Failure(name + ": HTTP " + std::to_string(http_status));
      }
    }
    void Begin(int http_status, std::int64_t) override {
      CheckStatus(name_, http_status);
    }
    void ContentType(std::string_view value) override {
      content_type_.assign(value);
    }
    void Append(std::string_view piece) override { consume_(piece); }

   private:
    const std::string& name_;
    const std::function<void(std::string_view)>& consume_;
    std::string& content_type_;
  };

  std::string address_;
  std::string content_type_;
  std::string name_;  // without its password, for messages
};

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

bool LooksLikeAddress(std::string_view input) {
  const std::size_t colon = input.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  const char first = input[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
    return false;
  }
  for (std::size_t i = 1; i < colon; ++i) {
    if (!IsSchemeChar(input[i])) return false;
  }
  return true;
}

bool IsDownloadableAddress(std::string_view input) {
  const std::string_view scheme = input.substr(0, input.find("://"));
  for (std::string_view known : {"http", "https", "file"}) {
    if (scheme.size() == known.size() &&
        std::equal(scheme.begin(), scheme.end(), known.begin(),
                   [](char a, char b) {
                     return std::tolower(static_cast<unsigned char>(a)) == b;
                   })) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<InputSource> OpenInput(const std::string& input) {
  if (input == "-") {
    return std::make_unique<DescriptorSource>(UniqueFd(), STDIN_FILENO,
                                              "standard input");
  }
  if (LooksLikeAddress(input)) {
    if (!IsDownloadableAddress(input)) {
      throw CliError::Refusal(
          AddressForDisplay(input) +
          ": only http, https and file addresses can be read (for a file of "
          "that name, write ./" +
          AddressForDisplay(input) + ")");
    }
    return std::make_unique<DownloadSource>(input);
  }
  UniqueFd fd(open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) throw CliError::SystemFailure(input, errno);
  // Only a hint to read ahead; reading works the same without it.
  static_cast<void>(posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL));
  const int raw = fd.get();
  return std::make_unique<DescriptorSource>(std::move(fd), raw,
                                            ShownName(input));
}

}  // namespace kaidoku::cli
