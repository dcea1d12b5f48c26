// Serve mode: the start-up that publishes the arguments, learns the external
// address and starts the server; the serving loop of the front end; the
// shutdown.
#pragma once

#include <string>
#include <vector>

#include "app/front_end.h"
#include "common/link_address.h"
#include "common/transfer_list.h"
#include "publication/publication.h"

namespace nubrik {

// The state the status window holds while serving.
struct ServeState {
  Publication PublishedFiles;
  // Where links point: the external IPv4 address (GlobalIP) and the
  // listening port, unless the user chose an address. Set once before the
  // server starts.
  LinkAddress Link;
  // The file bodies under way, kept by the server; front ends only read
  // them (and may cut one). Valid during RunUntilQuit.
  TransferList* Transfers = nullptr;
};

// Runs serve mode for `arguments` (at least one path) to its end; the host
// in links comes from `hostSource` unless ServerSettings.Address names one.
// kDone when the server ran and was stopped by the user or the system;
// kFailed when the start-up stopped or the server could not start.
Outcome RunServeMode(const std::vector<std::string>& arguments, LinkHostSource hostSource,
                     FrontEnd& frontEnd);

}  // namespace nubrik
