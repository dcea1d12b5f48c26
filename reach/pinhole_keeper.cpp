#include "reach/pinhole_keeper.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/pinhole_opener.h"
#include "reach/port_mapping_rules.h"

namespace nubrik {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = PinholeOutcome::Kind;
using platform::PinholeStatus;

// The pinhole while it is kept, and the opener that made it (released on
// the keeper's thread, like every opener).
struct Tending {
  std::unique_ptr<platform::PinholeOpener> opener;
  std::string address;
  std::uint16_t port = 0;
  std::string uniqueId;
  // The user was told that the pinhole is lost: the next one opened is told too.
  bool lost = false;

  PinholeNotice Told(PinholeNotice::Kind what) const {
    PinholeNotice notice;
    notice.What = what;
    notice.Address = address;
    notice.Port = port;
    return notice;
  }

  // A loss is told once; the retries that follow say nothing until one works.
  std::optional<PinholeNotice> Lost(Kind cause, std::string reason = {}) {
    if (lost) return std::nullopt;
    lost = true;
    PinholeNotice notice = Told(PinholeNotice::Kind::kLost);
    notice.Cause = cause;
    notice.Reason = std::move(reason);
    return notice;
  }

  std::optional<PinholeNotice> OpenedAgain(std::string id) {
    uniqueId = std::move(id);
    lost = false;
    return Told(PinholeNotice::Kind::kOpenedAgain);
  }
};

Kind CauseOf(const platform::PinholeAnswer& answer) {
  return answer.Status == PinholeStatus::kNoAnswer ? Kind::kNoAnswer : Kind::kRefused;
}

platform::PinholeRequest RequestOf(const Tending& tending) {
  platform::PinholeRequest request;
  request.InternalAddress = tending.address;
  request.InternalPort = tending.port;
  request.LeaseSeconds = kPinholeLeaseSeconds;
  return request;
}

// The router stopped answering where it was found (it may have restarted
// on another control port): it is looked for anew, with an opener of its
// own, and the pinhole opened there.
std::optional<PinholeNotice> FindFirewallAgain(Tending& tending) {
  auto opener = platform::MakePinholeOpener();
  std::optional<platform::IPv6Firewall> firewall;
  if (opener) firewall = opener->FindFirewall(tending.address, kRouterDiscoveryWaitMs);
  if (!firewall) return tending.Lost(Kind::kNoRouter);
  const platform::PinholeAnswer answer = opener->AddPinhole(RequestOf(tending));
  if (answer.Status != PinholeStatus::kOpened) return tending.Lost(CauseOf(answer), answer.Reason);
  tending.opener = std::move(opener);
  return tending.OpenedAgain(answer.UniqueId);
}

// One look at the pinhole: its lease renewed, which is also the check; a
// router that no longer holds it gets it again.
std::optional<PinholeNotice> Tend(Tending& tending) {
  // None since a move that failed: the router is asked from the new address.
  if (tending.uniqueId.empty()) return FindFirewallAgain(tending);
  const platform::PinholeAnswer renewal =
      tending.opener->UpdatePinhole(tending.uniqueId, kPinholeLeaseSeconds);
  if (renewal.Status == PinholeStatus::kOpened) {
    if (tending.lost) return tending.OpenedAgain(tending.uniqueId);
    return std::nullopt;
  }
  if (renewal.Status == PinholeStatus::kNoSuchPinhole) {
    const platform::PinholeAnswer answer = tending.opener->AddPinhole(RequestOf(tending));
    if (answer.Status == PinholeStatus::kOpened) return tending.OpenedAgain(answer.UniqueId);
    if (answer.Status == PinholeStatus::kRefused)
      return tending.Lost(Kind::kRefused, answer.Reason);
  }
  return FindFirewallAgain(tending);
}

// An opener that asks the router through another and only says something
// else of this machine's address.
class AddressSaying : public platform::PinholeOpener {
 public:
  explicit AddressSaying(platform::PinholeOpener& opener) : opener_(opener) {}
  std::optional<platform::IPv6Firewall> FindFirewall(const std::string& own, int waitMs) override {
    return opener_.FindFirewall(own, waitMs);
  }
  platform::PinholeAnswer AddPinhole(const platform::PinholeRequest& request) override {
    return opener_.AddPinhole(request);
  }
  platform::PinholeAnswer UpdatePinhole(const std::string& id, std::uint32_t lease) override {
    return opener_.UpdatePinhole(id, lease);
  }
  bool DeletePinhole(const std::string& id) override { return opener_.DeletePinhole(id); }

 protected:
  platform::PinholeOpener& opener_;
};

// The opener learns this machine's address first and says it at once, so
// that a router that is slow to answer still leaves the start-up knowing
// whether there is anything to say.
class AddressTeller final : public AddressSaying {
 public:
  AddressTeller(platform::PinholeOpener& opener, std::function<void(const std::string&)> said)
      : AddressSaying(opener), said_(std::move(said)) {}
  std::string GlobalAddress() override {
    std::string address = opener_.GlobalAddress();
    said_(address);
    return address;
  }

 private:
  std::function<void(const std::string&)> said_;
};

// The address that the watch saw, which the pinhole now leads to, rather
// than the system's word of a moment later.
class KnownAddress final : public AddressSaying {
 public:
  KnownAddress(platform::PinholeOpener& opener, std::string address)
      : AddressSaying(opener), address_(std::move(address)) {}
  std::string GlobalAddress() override { return address_; }

 private:
  std::string address_;
};

// The pinhole moves to `address`: the old one is closed by the opener that
// made it, from the old address (the router may have forgotten it anyway,
// after a restart), and the new one is asked for from the new address, by
// an opener that looks for the router from there.
PinholeOutcome Move(Tending& tending, const std::string& address) {
  auto opener = platform::MakePinholeOpener();
  const bool closed = tending.uniqueId.empty() || tending.opener->DeletePinhole(tending.uniqueId);
  PinholeOutcome outcome;
  outcome.Result = Kind::kNoRouter;
  outcome.Address = address;
  outcome.Port = tending.port;
  if (opener) {
    KnownAddress known(*opener, address);
    outcome = OpenPinhole(known, tending.port);
  }
  tending.address = address;
  if (outcome.Result == Kind::kOpened) {
    // The old address is gone: a router that lets any address close any
    // pinhole closes it when asked from the new one.
    if (!closed) opener->DeletePinhole(tending.uniqueId);
    tending.opener = std::move(opener);
    tending.uniqueId = outcome.UniqueId;
    tending.lost = false;
  } else {
    // Tried again at the checks; the user has heard of it from the caller,
    // and hears when it works.
    tending.uniqueId.clear();
    tending.lost = true;
  }
  return outcome;
}

}  // namespace

// Shared by the keeper and its thread, so that a thread left behind by Stop
// never touches a keeper that has gone.
struct PinholeKeeper::State {
  State(std::uint16_t port, std::chrono::milliseconds interval)
      : listeningPort(port), checkInterval(interval) {}

  const std::uint16_t listeningPort;
  const std::chrono::milliseconds checkInterval;
  std::mutex lock;
  std::condition_variable changed;
  // This machine's address, known before the router is looked for.
  std::optional<std::string> address;
  bool settled = false;
  bool keeping = false;   // a pinhole was opened, and is kept until Stop
  bool givenUp = false;   // Settle's deadline passed first
  bool stopping = false;  // Stop was called
  bool finished = false;  // the thread has closed what it opened
  PinholeOutcome outcome;
  NoticeSink tell;
  // The address MoveTo asked for, until the thread takes it.
  std::optional<std::string> moveTo;
  // MoveTo waits for the move's outcome, which the thread leaves here.
  bool moveAwaited = false;
  std::optional<PinholeOutcome> moved;
  std::thread thread;
};

PinholeKeeper::PinholeKeeper(std::uint16_t listeningPort, std::chrono::milliseconds checkInterval)
    : state_(std::make_shared<State>(listeningPort, checkInterval)) {
  state_->thread = std::thread(Run, state_);
}

PinholeKeeper::~PinholeKeeper() { Stop(); }

void PinholeKeeper::Run(std::shared_ptr<State> state) {
  Tending tending;
  tending.opener = platform::MakePinholeOpener();
  PinholeOutcome outcome;
  outcome.Port = state->listeningPort;
  // Without an opener (none on this system) there is nothing to say either.
  outcome.Result = Kind::kNoAddress;
  if (tending.opener) {
    AddressTeller teller(*tending.opener, [&state](const std::string& address) {
      std::lock_guard<std::mutex> lock(state->lock);
      state->address = address;
    });
    outcome = OpenPinhole(teller, state->listeningPort);
  }
  const bool opened = outcome.Result == Kind::kOpened;
  if (opened) {
    tending.address = outcome.Address;
    tending.port = outcome.Port;
    tending.uniqueId = outcome.UniqueId;
  }

  std::unique_lock<std::mutex> lock(state->lock);
  const bool keep = opened && !state->givenUp && !state->stopping;
  state->keeping = keep;
  if (!state->givenUp) {
    state->outcome = outcome;
    state->settled = true;
    state->changed.notify_all();
  }
  // Renewed at every check, and at half the lease when that comes sooner.
  std::chrono::milliseconds interval = state->checkInterval;
  if (const auto half = RenewalDelay(kPinholeLeaseSeconds)) {
    interval = std::min<std::chrono::milliseconds>(interval, *half);
  }
  while (keep) {
    const auto wait =
        tending.lost ? std::min<std::chrono::milliseconds>(interval, kRenewalRetry) : interval;
    state->changed.wait_for(lock, wait,
                            [&] { return state->stopping || state->moveTo.has_value(); });
    if (state->stopping) break;
    if (state->moveTo) {
      const std::string address = *std::exchange(state->moveTo, std::nullopt);
      lock.unlock();
      const PinholeOutcome outcome = Move(tending, address);
      lock.lock();
      if (state->moveAwaited) {
        state->moved = outcome;
        state->changed.notify_all();
      } else if (outcome.Result == Kind::kOpened && state->tell && !state->stopping) {
        // MoveTo gave up waiting and told the user it was not in time.
        state->tell(tending.Told(PinholeNotice::Kind::kOpenedAgain));
      }
      continue;
    }
    lock.unlock();
    const std::optional<PinholeNotice> notice = Tend(tending);
    lock.lock();
    // Told under the lock and never once Stop has begun: whoever is told
    // may be gone when Stop has returned.
    if (notice && state->tell && !state->stopping) state->tell(*notice);
  }
  lock.unlock();
  // Closed at every ordinary end: nothing comes in once nothing serves.
  if (opened && !tending.uniqueId.empty()) tending.opener->DeletePinhole(tending.uniqueId);
  // The opener is released on the thread that made it.
  tending.opener.reset();
  lock.lock();
  state->finished = true;
  state->changed.notify_all();
}

PinholeOutcome PinholeKeeper::Settle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(state_->lock);
  state_->changed.wait_until(lock, deadline, [&] { return state_->settled; });
  if (state_->settled) return state_->outcome;
  state_->givenUp = true;
  PinholeOutcome late;
  late.Port = state_->listeningPort;
  late.Result = Kind::kNotInTime;
  if (state_->address) {
    late.Address = *state_->address;
    if (late.Address.empty()) late.Result = Kind::kNoAddress;
  }
  return late;
}

std::optional<PinholeOutcome> PinholeKeeper::MoveTo(
    const std::string& address, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(state_->lock);
  if (!state_->keeping || state_->stopping || state_->finished) return std::nullopt;
  state_->moveTo = address;
  state_->moved.reset();
  state_->moveAwaited = true;
  state_->changed.notify_all();
  state_->changed.wait_until(lock, deadline,
                             [&] { return state_->moved.has_value() || state_->finished; });
  state_->moveAwaited = false;
  if (state_->moved) return *std::exchange(state_->moved, std::nullopt);
  if (state_->finished) return std::nullopt;
  PinholeOutcome late;
  late.Result = Kind::kNotInTime;
  late.Address = address;
  late.Port = state_->listeningPort;
  return late;
}

void PinholeKeeper::Announce(NoticeSink tell) {
  std::lock_guard<std::mutex> lock(state_->lock);
  state_->tell = std::move(tell);
}

void PinholeKeeper::Stop() {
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
