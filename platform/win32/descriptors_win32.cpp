#include <limits>

#include "platform/descriptors.h"

namespace nubrik::platform {

// Sockets and files are kernel handles, limited only by memory.
void RaiseDescriptorLimit() {}

std::size_t DescriptorLimit() { return std::numeric_limits<std::size_t>::max(); }

}  // namespace nubrik::platform
