// Serve mode: the start-up that publishes the arguments, learns the external
// address and starts the server; the serving loop of the front end; the
// shutdown.
#pragma once

#include <string>
#include <vector>

#include "app/front_end.h"
#include "publication/publication.h"

namespace nubrik {

// The state the status window holds while serving.
struct ServeState {
  Publication PublishedFiles;
  // The external IPv4 address, set once before the server starts.
  std::string GlobalIP;
};

// Runs serve mode for `arguments` (at least one path) to its end.
// kDone when the server ran and was stopped by the user or the system;
// kFailed when the start-up stopped or the server could not start.
Outcome RunServeMode(const std::vector<std::string>& arguments, FrontEnd& frontEnd);

}  // namespace nubrik
