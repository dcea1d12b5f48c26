// The process's limit on open descriptors (files and sockets). Linux gives a
// desktop program a soft limit of 1024 and lets it raise that up to a hard
// limit that is usually far higher; a server that keeps the soft one is shut
// out by a single client holding a thousand connections.
#pragma once

#include <cstddef>

namespace nubrik::platform {

// Raises the soft limit to the hard limit (POSIX; Windows has no such limit).
void RaiseDescriptorLimit();

// How many descriptors the process may hold at once; where the system sets
// no such limit, a number too large to matter.
std::size_t DescriptorLimit();

}  // namespace nubrik::platform
