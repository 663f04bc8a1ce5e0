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
#include "repair/download.h"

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
  std::string name_;
};

// An address (http, https, file), fetched whole through the same download
// as the window's repairs, then handed on in pieces like a file.
class DownloadSource final : public InputSource {
 public:
  explicit DownloadSource(std::string address) : name_(std::move(address)) {}

  void ReadAll(const std::function<void(std::string_view)>& consume) override {
    UrlRequest request;
    request.user_agent_utf8 = "kaidoku-repair/" KAIDOKU_VERSION;
    const DownloadResult result = DownloadUrlBytesWithReason(name_, request);
    if (!result.ok()) throw CliError::Failure(name_ + ": " + result.error_utf8);
    // The window shows an error page's body; saved as the page, it would
    // pass for the page.
    if (result.http_status >= 400) {
      throw CliError::Failure(name_ + ": HTTP " +
                              std::to_string(result.http_status));
    }
    const std::string_view bytes = result.bytes;
    for (std::size_t at = 0; at < bytes.size(); at += kReadSize) {
      consume(bytes.substr(at, kReadSize));
    }
  }

  const std::string& Name() const override { return name_; }

 private:
  std::string name_;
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
          input +
          ": only http, https and file addresses can be read (for a file of "
          "that name, write ./" +
          input + ")");
    }
    return std::make_unique<DownloadSource>(input);
  }
  UniqueFd fd(open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) throw CliError::SystemFailure(input, errno);
  // Only a hint to read ahead; reading works the same without it.
  static_cast<void>(posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL));
  const int raw = fd.get();
  return std::make_unique<DescriptorSource>(std::move(fd), raw, input);
}

}  // namespace kaidoku::cli
