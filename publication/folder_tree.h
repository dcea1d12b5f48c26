// The walk over a published folder's tree, done without any lock held.
#pragma once

#include <string>
#include <vector>

#include "publication/key_rule.h"

namespace nubrik {

// The keys (relative to `baseFolder`) of every regular file below `folder`,
// which ends in a separator: depth first, in the order in which the file
// system delivers the entries, a subfolder's files at the place where the
// subfolder was met. FIFOs, sockets and devices are left out. Each real
// folder is walked once: a folder reached again through another link (a
// link to an ancestor, or a second link to a folder already walked) adds
// nothing, so neither a loop nor a web of links makes the walk explode.
// A folder that cannot be enumerated adds nothing.
std::vector<std::string> CollectFolderTree(const std::string& folder, const std::string& baseFolder,
                                           const PathStyle& style);

}  // namespace nubrik
