#include "settings/server_settings.h"

namespace nubrik {

const char* const kDefaultGetIPURL = "http://checkip.amazonaws.com/ip.php";

ServerSettingsRecord ServerSettings;

}  // namespace nubrik
