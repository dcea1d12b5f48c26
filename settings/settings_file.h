// The settings file beside the executable (or, for an installed program, in
// the user's configuration folder): the four server settings and the status
// window's position, in section "Server". Each routine opens the file afresh;
// nothing is cached between calls.
#pragma once

#include <stdexcept>
#include <string>

namespace nubrik {

// A key could not be written. The message names the settings file.
class SettingsWriteError : public std::runtime_error {
 public:
  explicit SettingsWriteError(const std::string& path);
};

// The executable's full path with its extension replaced by ".ini" (appended
// when the name has none). A program installed into the system's program
// folders keeps NAME.ini in a folder NAME of the user's configuration folder
// instead (platform::InstalledProgramConfigFolder).
std::string SettingsFilePath();

// Fills ServerSettings (the four settings, Address, PortMapping,
// MaxConnectionsPerAddress, MaxRate, MaxRatePerAddress and Secret); every key
// that is missing or does not convert keeps the value held before. Secret is
// taken as it stands, also when empty or no token. Never raises.
void LoadSettings();
// Writes GetIPURL, Port, SubFolder and MakeIndex in this order and stops at
// the first key that fails (SettingsWriteError); earlier keys stay written.
// Address, PortMapping, MaxConnectionsPerAddress, the rates and Secret are
// the user's own: they are never written or removed.
void SaveSettings();

struct WindowPosition {
  int Left;
  int Top;
};

// Moves `window` to the stored StatusX/StatusY, each keeping its current
// value when missing or invalid. Never raises.
void LoadStatusPos(WindowPosition& window);
// Writes StatusX, then StatusY; throws SettingsWriteError like SaveSettings.
void SaveStatusPos(const WindowPosition& window);

}  // namespace nubrik
