// Where the damaged page comes from. A source reads its input to the end and
// hands it on in pieces, so that no file, pipe or download is ever held
// whole.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kaidoku::cli {

// Device and inode of a regular file, to tell when input and output are one.
struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

class InputSource {
 public:
  virtual ~InputSource() = default;
  // How messages name the input: its path, or "standard input".
  virtual const std::string& Name() const = 0;
  // Passes every piece of the input, in order, to `consume`. Throws CliError
  // (exit 1, naming the input and the reason) when reading fails.
  virtual void ReadAll(
      const std::function<void(std::string_view)>& consume) = 0;
  // The file being read, when it is a regular file.
  virtual std::optional<FileId> RegularFile() const { return std::nullopt; }
  // The Content-Type the server sent with an address, once the first piece
  // has come; "" for files and standard input.
  virtual std::string ContentType() const { return {}; }
};

// How long a download may take in all before it is given up.
inline constexpr std::chrono::minutes kDownloadDeadline{10};

// How many bytes a source reads at a time.
inline constexpr std::size_t kReadSize = 256 * 1024;

// True for "scheme://...", the form of an address rather than a file name.
bool LooksLikeAddress(std::string_view input);

// True for an http, https or file address (scheme in any case).
bool IsDownloadableAddress(std::string_view input);

// "-" is standard input; an http, https or file address is downloaded (a
// failed download, or an answer with an HTTP status of 400 or more, is
// CliError::Failure naming the reason), any other
// address is refused (CliError::Refusal); anything else is a file, opened
// here so that a missing or forbidden one is reported before any output is
// touched.
std::unique_ptr<InputSource> OpenInput(const std::string& input);

}  // namespace kaidoku::cli
