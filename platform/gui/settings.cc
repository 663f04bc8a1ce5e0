#include "platform/gui/settings.h"

#include <glib.h>

#include <stdexcept>

namespace kaidoku {
namespace {

constexpr char kGroup[] = "kaidoku";

}  // namespace

std::string SettingsPath() {
  g_autofree char* path = g_build_filename(g_get_user_config_dir(), "kaidoku",
                                           "settings.ini", nullptr);
  return path;
}

bool ReadSetting(const std::string& key, bool fallback) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  if (!g_key_file_load_from_file(file, SettingsPath().c_str(),
                                 G_KEY_FILE_KEEP_COMMENTS, nullptr)) {
    return fallback;
  }
  g_autoptr(GError) error = nullptr;
  const gboolean value =
      g_key_file_get_boolean(file, kGroup, key.c_str(), &error);
  return error ? fallback : value != FALSE;
}

void WriteSetting(const std::string& key, bool value) {
  const std::string path = SettingsPath();
  g_autoptr(GKeyFile) file = g_key_file_new();
  // A missing or unreadable file starts empty: the new value is what counts.
  g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS,
                            nullptr);
  g_key_file_set_boolean(file, kGroup, key.c_str(), value);
  g_autofree char* dir = g_path_get_dirname(path.c_str());
  g_autoptr(GError) error = nullptr;
  if (g_mkdir_with_parents(dir, 0700) != 0 ||
      !g_key_file_save_to_file(file, path.c_str(), &error)) {
    throw std::runtime_error("Can't save the settings in " + path +
                             (error ? std::string(": ") + error->message : ""));
  }
}

}  // namespace kaidoku
