/*
 * Gives the shared settings record and the default URL their storage.
 */
#include "common/server_settings.h"

namespace nubrik {

const char* const kDefaultGetIPURL = "http://ipv4.icanhazip.com/ip.php";

ServerSettingsRecord ServerSettings;

}  // namespace nubrik
