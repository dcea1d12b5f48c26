#include "settings/server_settings.h"

namespace nubrik {

const char* const kDefaultGetIPURL = "http://checkip.amazonaws.com/ip.php";
const char* const kDefaultAcmeDirectory = "https://acme-v02.api.letsencrypt.org/directory";

ServerSettingsRecord ServerSettings;

}  // namespace nubrik
