#include "app/program_entry.h"

#include <memory>

#include "app/serve_mode.h"
#include "common/app_info.h"
#include "platform/process.h"
#include "settings/server_settings.h"
#include "settings/settings_file.h"

namespace nubrik {
namespace {

void ApplyRunSettings(const RunRequest& request) {
  if (request.GetIPURL) ServerSettings.GetIPURL = *request.GetIPURL;
  if (request.Port) ServerSettings.Port = *request.Port;
  if (request.SubFolder) ServerSettings.SubFolder = *request.SubFolder;
  if (request.MakeIndex) ServerSettings.MakeIndex = *request.MakeIndex;
  if (request.Address) ServerSettings.Address = *request.Address;
  if (request.PortMapping) ServerSettings.PortMapping = *request.PortMapping;
  if (request.MaxConnectionsPerAddress) {
    ServerSettings.MaxConnectionsPerAddress = *request.MaxConnectionsPerAddress;
  }
  if (request.MaxRate) ServerSettings.MaxRate = *request.MaxRate;
  if (request.MaxRatePerAddress) ServerSettings.MaxRatePerAddress = *request.MaxRatePerAddress;
  if (request.CertificateFile) ServerSettings.CertificateFile = *request.CertificateFile;
  if (request.KeyFile) ServerSettings.KeyFile = *request.KeyFile;
  if (request.Https) ServerSettings.HTTPS = *request.Https;
}

}  // namespace

Outcome RunProgram(const RunRequest& request, FrontEnd& frontEnd) {
  std::unique_ptr<platform::InstanceGuard> guard;
  std::string error;
  switch (platform::AcquireInstanceGuard(kInstanceGuardName, &guard, &error)) {
    case platform::GuardResult::kAcquired:
      break;
    case platform::GuardResult::kAlreadyRunning:
      // Nothing else runs: no settings are read, the running copy is untouched.
      frontEnd.ShowMessage(kProductName, "既に起動しています");
      return Outcome::kFailed;
    case platform::GuardResult::kFailed:
      // A guard that cannot be made is not a running copy; say what failed.
      frontEnd.ShowError(error);
      return Outcome::kFailed;
  }
  LoadSettings();
  ApplyRunSettings(request);
  SetAppTitle();
  const Outcome outcome =
      request.Paths.empty() ? frontEnd.RunSettings() : RunServeMode(request, frontEnd);
  // The guard goes last, after the windows: the process holds it to its end.
  frontEnd.Finish();
  return outcome;
}

}  // namespace nubrik
