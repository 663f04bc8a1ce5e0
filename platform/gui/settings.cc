#include "platform/gui/settings.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace kaidoku {
namespace {

constexpr char kGroup[] = "kaidoku";
// Far more than the few lines the window writes.
constexpr off_t kMaxSettingsBytes = 1 << 20;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads the settings at `path` into `file`; false when there are none to be
// had. Only a regular file is read: opening a FIFO would wait for a writer
// (the start would hang), a device could give no end. It is opened without
// waiting and checked once open, so that a file swapped meanwhile is caught.
bool LoadSettings(GKeyFile* file, const std::string& path) {
  const FileDescriptor fd(
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > kMaxSettingsBytes) {
    return false;
  }
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // an error, or a file that shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return g_key_file_load_from_data(file, data.data(), data.size(),
                                   G_KEY_FILE_KEEP_COMMENTS, nullptr);
}

}  // namespace

std::string SettingsPath() {
  g_autofree char* path = g_build_filename(g_get_user_config_dir(), "kaidoku",
                                           "settings.ini", nullptr);
  return path;
}

bool ReadSetting(const std::string& key, bool fallback) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  if (!LoadSettings(file, SettingsPath())) return fallback;
  g_autoptr(GError) error = nullptr;
  const gboolean value =
      g_key_file_get_boolean(file, kGroup, key.c_str(), &error);
  return error ? fallback : value != FALSE;
}

void WriteSetting(const std::string& key, bool value) {
  const std::string path = SettingsPath();
  g_autoptr(GKeyFile) file = g_key_file_new();
  // A missing or unreadable file starts empty: the new value is what counts.
  LoadSettings(file, path);
  g_key_file_set_boolean(file, kGroup, key.c_str(), value);
  g_autofree char* dir = g_path_get_dirname(path.c_str());
  g_autoptr(GError) error = nullptr;
  if (g_mkdir_with_parents(dir, 0700) != 0 ||
      !g_key_file_save_to_file(file, path.c_str(), &error)) {
    throw std::runtime_error("設定を " + path + " に保存できません" +
                             (error ? std::string(": ") + error->message : ""));
  }
}

}  // namespace kaidoku
