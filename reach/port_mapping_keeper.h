// Keeps the listening port mapped on the home router while the program
// serves: maps it on a thread of its own (beside the address lookup, so the
// start-up waits for the router only a bounded time), checks every few
// minutes that the router still holds it (and makes it again when the router
// has lost it, or looks for the router again when it stops answering),
// renews it at half its lease, and removes it when serving ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "reach/port_mapping_rules.h"

namespace nubrik {

// What the router says of its external address at each renewal (and each
// mapping made again), for the address watch (reach/address_watch.h).
struct RouterAddressReports {
  // Renewals come at least this often (a lease renews at half time anyway).
  std::optional<std::chrono::seconds> every;
  // Called on the keeper's thread with the address the router told, never
  // after Stop has begun.
  std::function<void(const std::string& address)> seen;
};

class PortMappingKeeper {
 public:
  // Starts mapping `listeningPort` at once, through platform::MakePortMapper;
  // the mapping is checked every `checkInterval`, and renewed at least as
  // often as `reports` asks.
  explicit PortMappingKeeper(std::uint16_t listeningPort,
                             std::chrono::milliseconds checkInterval = MappingCheckInterval(),
                             RouterAddressReports reports = {});
  // Stop().
  ~PortMappingKeeper();
  PortMappingKeeper(const PortMappingKeeper&) = delete;
  PortMappingKeeper& operator=(const PortMappingKeeper&) = delete;

  // The outcome once the mapping is settled, or kNotInTime at `deadline`.
  // The answer is final: a mapping that the router makes only after the
  // deadline is removed at once, since nobody was told of it.
  MappingOutcome Settle(std::chrono::steady_clock::time_point deadline);

  // From now on, what becomes of the mapping while serving is told to
  // `tell`, on the keeper's thread, until Stop; until then it is told to
  // nobody. `tell` must not call the keeper.
  using NoticeSink = std::function<void(const MappingNotice&)>;
  void Announce(NoticeSink tell);

  // Removes the mapping and ends the thread. Waits for the router at most
  // kStopWait; a thread still held up by the router after that is left to
  // end on its own (and removes what it maps).
  void Stop();

  static constexpr std::chrono::seconds kStopWait{5};

 private:
  struct State;
  static void Run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace nubrik
