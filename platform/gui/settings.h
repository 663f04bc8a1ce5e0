// The few choices the window remembers across runs, in the user's
// configuration directory ($XDG_CONFIG_HOME/kaidoku/settings.ini, else
// ~/.config/kaidoku/settings.ini).
#pragma once

#include <string>

namespace kaidoku {

// The value stored under `key`, or `fallback` when there is none or the file
// cannot be read, or is not a regular file (a FIFO, a device: never waited
// for).
bool ReadSetting(const std::string& key, bool fallback);
// Stores `value` under `key`, keeping the other settings. Throws
// std::runtime_error when the file cannot be written.
void WriteSetting(const std::string& key, bool value);
// Where the settings are kept.
std::string SettingsPath();

}  // namespace kaidoku
