#include "reach/port_mapping_keeper.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/port_mapper.h"

namespace nubrik {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = MappingOutcome::Kind;
using platform::MappingProtocol;
using platform::MappingStatus;

// The mapping while it is kept, and the port mapper that made it (released
// on the keeper's thread, like every port mapper).
struct Tending {
  std::unique_ptr<platform::PortMapper> mapper;
  MappingProtocol protocol = MappingProtocol::kUPnP;
  platform::MappingRequest made;
  std::optional<Clock::time_point> renewAt;
  // Renewals come at least this often while the router's external address
  // is watched (RouterAddressReports::every).
  std::optional<std::chrono::seconds> reportEvery;
  // What the router said of its external address in its latest answer to a
  // mapping, not yet reported.
  std::string routerSaid;
  // The user was told that the mapping is lost: the next one made is told too.
  bool lost = false;

  void Granted(const platform::MappingRequest& request, const platform::MappingAnswer& answer) {
    made = request;
    made.ExternalPort = answer.ExternalPort;
    made.LeaseSeconds = answer.LeaseSeconds;
    renewAt.reset();
    // A permanent mapping is never renewed: the checks alone visit it.
    if (auto delay = RenewalDelay(answer.LeaseSeconds)) {
      if (reportEvery) delay = std::min(*delay, *reportEvery);
      renewAt = Clock::now() + *delay;
    }
    routerSaid = answer.ExternalAddress;
  }
};

MappingNotice Told(const Tending& tending, MappingNotice::Kind what) {
  MappingNotice notice;
  notice.What = what;
  notice.Protocol = tending.protocol;
  notice.Made = tending.made;
  return notice;
}

// A loss is told once; the retries that follow say nothing until one works.
std::optional<MappingNotice> Lost(Tending& tending, Kind cause, std::string reason = {}) {
  if (tending.lost) return std::nullopt;
  tending.lost = true;
  MappingNotice notice = Told(tending, MappingNotice::Kind::kLost);
  notice.Cause = cause;
  notice.Reason = std::move(reason);
  return notice;
}

Kind CauseOf(const platform::MappingAnswer& answer) {
  switch (answer.Status) {
    case MappingStatus::kConflict:
      return Kind::kPortsTaken;
    case MappingStatus::kNoAnswer:
      return Kind::kNoAnswer;
    default:
      return Kind::kRefused;
  }
}

// Asks for `request`; with lease 0 when the router takes only that.
platform::MappingAnswer AskMapping(platform::PortMapper& mapper,
                                   platform::MappingRequest& request) {
  platform::MappingAnswer answer = mapper.AddMapping(request);
  if (answer.Status == MappingStatus::kOnlyPermanentLeases) {
    request.LeaseSeconds = 0;
    answer = mapper.AddMapping(request);
  }
  return answer;
}

// Whether the router holds a mapping on our external port that is not ours
// (another copy's, another program's). Only UPnP can tell; a router that
// does not answer the question holds nothing as far as we know.
bool HeldByAnother(platform::PortMapper& mapper, MappingProtocol protocol,
                   const platform::MappingRequest& ours) {
  if (protocol != MappingProtocol::kUPnP) return false;
  const auto existing = mapper.MappingAt(ours.ExternalPort);
  return existing && !IsOurMapping(*existing, ours);
}

// The router stopped answering where it was found: it may have restarted on
// another control port, as routers that choose it at random do. It is looked
// for anew, with a port mapper of its own, and the same external port (the
// one in links) is asked for there.
std::optional<MappingNotice> FindRouterAgain(Tending& tending) {
  auto mapper = platform::MakePortMapper();
  std::optional<platform::Router> router;
  if (mapper) router = mapper->FindRouter(kRouterDiscoveryWaitMs);
  if (!router) return Lost(tending, Kind::kNoRouter);
  if (router->Disconnected || IsPrivateOrSharedIPv4(router->ExternalAddress)) {
    return Lost(tending, Kind::kRouterNotOnline);
  }
  platform::MappingRequest request = tending.made;
  request.InternalAddress = router->InternalAddress;
  request.LeaseSeconds = kMappingLeaseSeconds;
  if (HeldByAnother(*mapper, router->Protocol, request)) return Lost(tending, Kind::kPortsTaken);
  const platform::MappingAnswer answer = AskMapping(*mapper, request);
  if (answer.Status != MappingStatus::kMapped) {
    return Lost(tending, CauseOf(answer), answer.Reason);
  }
  tending.mapper = std::move(mapper);
  tending.protocol = router->Protocol;
  tending.Granted(request, answer);
  tending.lost = false;
  return Told(tending, MappingNotice::Kind::kFoundAgain);
}

// One look at the mapping: the check (UPnP asks for the mapping on our
// port; NAT-PMP cannot, and a renewal is its check), the renewal when it is
// due, and the mapping made again when the router no longer holds it.
std::optional<MappingNotice> Tend(Tending& tending, bool renewalDue) {
  bool held = false;
  if (tending.protocol == MappingProtocol::kUPnP) {
    if (const auto existing = tending.mapper->MappingAt(tending.made.ExternalPort)) {
      // Another copy holds the port now (ours ran out while this machine
      // slept): never taken back from it.
      if (!IsOurMapping(*existing, tending.made)) return Lost(tending, Kind::kPortsTaken);
      held = true;
    }
  }
  if (held && !renewalDue && !tending.lost) return std::nullopt;
  // Renewed with the lease first asked for; the router may grant another.
  platform::MappingRequest renewal = tending.made;
  renewal.LeaseSeconds = kMappingLeaseSeconds;
  const platform::MappingAnswer answer = AskMapping(*tending.mapper, renewal);
  if (answer.Status == MappingStatus::kMapped) {
    const bool wasGone = tending.lost || (tending.protocol == MappingProtocol::kUPnP && !held);
    tending.Granted(renewal, answer);
    tending.lost = false;
    if (wasGone) return Told(tending, MappingNotice::Kind::kMappedAgain);
    return std::nullopt;
  }
  // The router answered, and another mapping holds the port.
  if (answer.Status == MappingStatus::kConflict) return Lost(tending, Kind::kPortsTaken);
  return FindRouterAgain(tending);
}

// At the end only a mapping that still leads to us goes: one that another
// copy holds on the port by now stays.
void RemoveOurs(Tending& tending) {
  if (!tending.mapper || HeldByAnother(*tending.mapper, tending.protocol, tending.made)) return;
  tending.mapper->RemoveMapping(tending.made);
}

}  // namespace

// Shared by the keeper and its thread, so that a thread left behind by Stop
// never touches a keeper that has gone.
struct PortMappingKeeper::State {
  State(std::uint16_t port, std::chrono::milliseconds interval, RouterAddressReports addressReports)
      : listeningPort(port), checkInterval(interval), reports(std::move(addressReports)) {}

  const std::uint16_t listeningPort;
  const std::chrono::milliseconds checkInterval;
  const RouterAddressReports reports;
  std::mutex lock;
  std::condition_variable changed;
  bool settled = false;
  bool givenUp = false;   // Settle's deadline passed first
  bool stopping = false;  // Stop was called
  bool finished = false;  // the thread has removed what it made
  MappingOutcome outcome;
  NoticeSink tell;
  std::thread thread;
};

PortMappingKeeper::PortMappingKeeper(std::uint16_t listeningPort,
                                     std::chrono::milliseconds checkInterval,
                                     RouterAddressReports reports)
    : state_(std::make_shared<State>(listeningPort, checkInterval, std::move(reports))) {
  state_->thread = std::thread(Run, state_);
}

PortMappingKeeper::~PortMappingKeeper() { Stop(); }

void PortMappingKeeper::Run(std::shared_ptr<State> state) {
  Tending tending;
  tending.reportEvery = state->reports.every;
  tending.mapper = platform::MakePortMapper();
  MappingOutcome outcome;
  outcome.Result = Kind::kNoRouter;
  if (tending.mapper) outcome = MapListeningPort(*tending.mapper, state->listeningPort);
  const bool mapped = outcome.Result == Kind::kMapped;
  if (mapped) {
    tending.protocol = outcome.Router.Protocol;
    platform::MappingAnswer granted;
    granted.ExternalPort = outcome.Made.ExternalPort;
    granted.LeaseSeconds = outcome.Made.LeaseSeconds;
    tending.Granted(outcome.Made, granted);
  }

  std::unique_lock<std::mutex> lock(state->lock);
  const bool keep = mapped && !state->givenUp && !state->stopping;
  if (!state->givenUp) {
    state->outcome = outcome;
    state->settled = true;
    state->changed.notify_all();
  }
  while (keep) {
    const auto now = Clock::now();
    auto wake = now + state->checkInterval;
    if (tending.lost) wake = std::min(wake, now + kRenewalRetry);
    if (tending.renewAt) wake = std::min(wake, *tending.renewAt);
    state->changed.wait_until(lock, wake, [&] { return state->stopping; });
    if (state->stopping) break;
    lock.unlock();
    const bool renewalDue = tending.renewAt && Clock::now() >= *tending.renewAt;
    const std::optional<MappingNotice> notice = Tend(tending, renewalDue);
    lock.lock();
    // Told under the lock and never once Stop has begun: whoever is told
    // may be gone when Stop has returned.
    if (notice && state->tell && !state->stopping) state->tell(*notice);
    // The router's external address, at each renewal (and each mapping made
    // again), for the address watch.
    if (!tending.routerSaid.empty() && state->reports.seen && !state->stopping) {
      state->reports.seen(tending.routerSaid);
    }
    tending.routerSaid.clear();
  }
  lock.unlock();
  if (mapped) RemoveOurs(tending);
  // The mapper is released on the thread that made it.
  tending.mapper.reset();
  lock.lock();
  state->finished = true;
  state->changed.notify_all();
}

MappingOutcome PortMappingKeeper::Settle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(state_->lock);
  state_->changed.wait_until(lock, deadline, [&] { return state_->settled; });
  if (!state_->settled) {
    state_->givenUp = true;
    MappingOutcome late;
    late.Result = MappingOutcome::Kind::kNotInTime;
    return late;
  }
  return state_->outcome;
}

void PortMappingKeeper::Announce(NoticeSink tell) {
  std::lock_guard<std::mutex> lock(state_->lock);
  state_->tell = std::move(tell);
}

void PortMappingKeeper::Stop() {
  if (!state_->thread.joinable()) return;
  bool finished;
  {
    std::unique_lock<std::mutex> lock(state_->lock);
    state_->stopping = true;
    state_->changed.notify_all();
    finished = state_->changed.wait_for(lock, kStopWait, [&] { return state_->finished; });
  }
  if (finished) {
    state_->thread.join();
  } else {
    state_->thread.detach();
  }
}

}  // namespace nubrik
