#include "platform/pinhole_opener.h"

namespace nubrik::platform {

// The system's UPnP NAT object maps IPv4 ports only: no pinholes here.
std::unique_ptr<PinholeOpener> MakeSystemPinholeOpener() { return nullptr; }

}  // namespace nubrik::platform
