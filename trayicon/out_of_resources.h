// The system could not provide something asked of it, such as a place for an
// icon in the notification area. The message is in the ANSI code page.
#pragma once

#include <stdexcept>

namespace nubrik::trayicon {

class EOutOfResources : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace nubrik::trayicon
