#include "settings/settings_file.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "common/text_to_int.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "settings/server_settings.h"

namespace nubrik {
namespace {

constexpr char kSection[] = "Server";
constexpr char kWriteErrorFormat[] = "%s に書き込めません";

std::string WriteErrorMessage(const std::string& path) {
  // The path is in the ANSI code page, so the words around it must be too.
  const std::string ansiFormat = platform::Utf8ToAnsi(kWriteErrorFormat);
  const std::string_view format = ansiFormat;
  const std::size_t at = format.find("%s");
  return std::string(format.substr(0, at)) + path + std::string(format.substr(at + 2));
}

// One opened settings file: the reads and writes of one routine.
class SettingsFile {
 public:
  SettingsFile() : path_(SettingsFilePath()) {}

  std::string ReadString(const char* key, const std::string& defaultValue) const {
    return platform::ReadProfileString(kSection, key, defaultValue, path_);
  }

  // Nothing when the key is missing; a key with an empty value gives the
  // empty text. The store only gives the default for a missing key, so two
  // reads with different defaults tell the cases apart: no value equals both.
  std::optional<std::string> ReadOptionalString(const char* key) const {
    std::string first = ReadString(key, "0");
    if (first == "0" && ReadString(key, "1") == "1") return std::nullopt;
    return first;
  }

  std::int32_t ReadInteger(const char* key, std::int32_t defaultValue) const {
    return TextToInt(ReadString(key, std::string())).value_or(defaultValue);
  }

  bool ReadBool(const char* key, bool defaultValue) const {
    return ReadInteger(key, defaultValue ? 1 : 0) != 0;
  }

  void WriteString(const char* key, const std::string& value) const {
    if (!platform::WriteProfileString(kSection, key, value, path_)) {
      throw SettingsWriteError(path_);
    }
  }

  void WriteInteger(const char* key, std::int64_t value) const {
    WriteString(key, std::to_string(value));
  }

  void WriteBool(const char* key, bool value) const { WriteString(key, value ? "1" : "0"); }

 private:
  std::string path_;
};

// A rate stored in KiB/s, in bytes per second; a negative value (a missing
// key or one that does not read included) keeps `held`.
std::uint64_t BytesPerSecond(std::int32_t kibPerSecond, std::uint64_t held) {
  return kibPerSecond < 0 ? held : static_cast<std::uint64_t>(kibPerSecond) * 1024;
}

bool IsNameBoundary(char c) {
#ifdef _WIN32
  return c == '\\' || c == ':';
#else
  return c == '/';
#endif
}

}  // namespace

SettingsWriteError::SettingsWriteError(const std::string& path)
    : std::runtime_error(WriteErrorMessage(path)) {}

std::string SettingsFilePath() {
  std::string path = platform::Files().ExecutablePath();
  const std::string configFolder = platform::InstalledProgramConfigFolder(path);
  // Stepping by characters keeps a trail byte 0x5C of a double-byte name
  // from being taken for a separator.
  std::size_t dot = std::string::npos;
  std::size_t nameStart = 0;
  for (std::size_t i = 0; i < path.size(); i += platform::CharLengthAt(path, i)) {
    if (IsNameBoundary(path[i])) {
      dot = std::string::npos;
      nameStart = i + 1;
    } else if (path[i] == '.') {
      dot = i;
    }
  }
  if (dot != std::string::npos) path.erase(dot);
  if (!configFolder.empty()) {
    // An installed program: a folder of its own in the user's configuration
    // folder, made when the settings are first saved.
    const std::string name = path.substr(nameStart);
    return configFolder + name + "/" + name + ".ini";
  }
  return path + ".ini";
}

void LoadSettings() {
  const SettingsFile file;
  ServerSettings.GetIPURL = file.ReadString("GetIPURL", ServerSettings.GetIPURL);
  // The port keeps the low 16 bits of whatever integer is stored: 70000 is 4464.
  ServerSettings.Port = static_cast<std::uint16_t>(
      static_cast<std::uint32_t>(file.ReadInteger("Port", ServerSettings.Port)));
  ServerSettings.SubFolder = file.ReadBool("SubFolder", ServerSettings.SubFolder);
  ServerSettings.MakeIndex = file.ReadBool("MakeIndex", ServerSettings.MakeIndex);
  ServerSettings.Address = file.ReadString("Address", ServerSettings.Address);
  ServerSettings.PortMapping = file.ReadBool("PortMapping", ServerSettings.PortMapping);
  // A negative count does not read, like any value that does not convert.
  const std::int32_t most =
      file.ReadInteger("MaxConnectionsPerAddress", ServerSettings.MaxConnectionsPerAddress);
  if (most >= 0) ServerSettings.MaxConnectionsPerAddress = most;
  ServerSettings.MaxRate = BytesPerSecond(file.ReadInteger("MaxRate", -1), ServerSettings.MaxRate);
  ServerSettings.MaxRatePerAddress =
      BytesPerSecond(file.ReadInteger("MaxRatePerAddress", -1), ServerSettings.MaxRatePerAddress);
  // Read as it stands, an empty value included: a key that is there keeps
  // links closed whatever its value (ChooseSecret).
  if (auto secret = file.ReadOptionalString("Secret")) ServerSettings.Secret = std::move(secret);
  ServerSettings.CertificateFile =
      file.ReadString("CertificateFile", ServerSettings.CertificateFile);
  ServerSettings.KeyFile = file.ReadString("KeyFile", ServerSettings.KeyFile);
  // Absent, or a value that does not convert: the choice stays automatic.
  if (auto https = file.ReadOptionalString("HTTPS")) {
    if (auto number = TextToInt(*https)) ServerSettings.HTTPS = *number != 0;
  }
  ServerSettings.AcmeDirectory = file.ReadString("AcmeDirectory", ServerSettings.AcmeDirectory);
}

void SaveSettings() {
  const SettingsFile file;
  file.WriteString("GetIPURL", ServerSettings.GetIPURL);
  file.WriteInteger("Port", ServerSettings.Port);
  file.WriteBool("SubFolder", ServerSettings.SubFolder);
  file.WriteBool("MakeIndex", ServerSettings.MakeIndex);
}

void LoadStatusPos(WindowPosition& window) {
  const SettingsFile file;
  window.Left = file.ReadInteger("StatusX", window.Left);
  window.Top = file.ReadInteger("StatusY", window.Top);
}

void SaveStatusPos(const WindowPosition& window) {
  const SettingsFile file;
  file.WriteInteger("StatusX", window.Left);
  file.WriteInteger("StatusY", window.Top);
}

}  // namespace nubrik
