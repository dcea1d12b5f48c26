// Serve mode: the start-up that publishes the arguments, learns the external
// address and starts the server; the serving loop of the front end; the
// shutdown.
#pragma once

#include <string>
#include <vector>

#include "app/front_end.h"
#include "publication/publication.h"
#include "reach/link_address.h"
#include "transfers/transfer_list.h"

namespace nubrik {

// The state the status window holds while serving.
struct ServeState {
  Publication PublishedFiles;
  // Where links point: the external IPv4 address (GlobalIP) and the
  // listening port (or the port mapped on the home router for it), unless
  // the user chose an address, and the run's secret. Set by the start-up,
  // before the front end shows any address, and never changed afterwards: a
  // new external address while serving reaches the front end as a copy
  // (FrontEnd::LinkAddressChanged), so no thread reads what another writes.
  LinkAddress Link;
  // The file bodies under way, kept by the server; front ends only read
  // them (and may cut one). Valid during RunUntilQuit.
  TransferList* Transfers = nullptr;
};

// Runs serve mode for the request's paths (at least one) to its end; the
// host in links comes from its HostSource unless ServerSettings.Address names
// one, and the links live behind a secret when the Secret setting or its
// NewSecret asks for one. kDone when the server ran and was stopped by the
// user or the system; kFailed when the start-up stopped or the server could
// not start.
Outcome RunServeMode(const RunRequest& request, FrontEnd& frontEnd);

}  // namespace nubrik
