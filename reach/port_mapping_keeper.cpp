#include "reach/port_mapping_keeper.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/port_mapper.h"

namespace nubrik {

// Shared by the keeper and its thread, so that a thread left behind by Stop
// never touches a keeper that has gone.
struct PortMappingKeeper::State {
  explicit State(std::uint16_t port) : listeningPort(port) {}

  const std::uint16_t listeningPort;
  std::mutex lock;
  std::condition_variable changed;
  bool settled = false;
  bool givenUp = false;   // Settle's deadline passed first
  bool stopping = false;  // Stop was called
  bool finished = false;  // the thread has removed what it made
  MappingOutcome outcome;
  std::thread thread;
};

PortMappingKeeper::PortMappingKeeper(std::uint16_t listeningPort)
    : state_(std::make_shared<State>(listeningPort)) {
  state_->thread = std::thread(Run, state_);
}

PortMappingKeeper::~PortMappingKeeper() { Stop(); }

void PortMappingKeeper::Run(std::shared_ptr<State> state) {
  using Kind = MappingOutcome::Kind;
  auto mapper = platform::MakePortMapper();
  MappingOutcome outcome;
  outcome.Result = Kind::kNoRouter;
  if (mapper) outcome = MapListeningPort(*mapper, state->listeningPort);
  const bool mapped = outcome.Result == Kind::kMapped;
  platform::MappingRequest made = outcome.Made;

  std::unique_lock<std::mutex> lock(state->lock);
  bool keep = mapped && !state->givenUp && !state->stopping;
  if (!state->givenUp) {
    state->outcome = outcome;
    state->settled = true;
    state->changed.notify_all();
  }
  std::optional<std::chrono::seconds> next = RenewalDelay(made.LeaseSeconds);
  while (keep) {
    if (next) {
      state->changed.wait_for(lock, *next, [&] { return state->stopping; });
    } else {
      state->changed.wait(lock, [&] { return state->stopping; });
    }
    if (state->stopping) break;
    lock.unlock();
    // Renewed with the lease first asked for; the router may grant another.
    platform::MappingRequest renewal = made;
    renewal.LeaseSeconds = kMappingLeaseSeconds;
    const platform::MappingAnswer answer = mapper->AddMapping(renewal);
    lock.lock();
    if (answer.Status == platform::MappingStatus::kMapped) {
      made.ExternalPort = answer.ExternalPort;
      made.LeaseSeconds = answer.LeaseSeconds;
      next = RenewalDelay(answer.LeaseSeconds);
    } else {
      // Tried again soon: the mapping holds until its lease runs out.
      next = kRenewalRetry;
    }
  }
  lock.unlock();
  if (mapped) mapper->RemoveMapping(made);
  // The mapper is released on the thread that made it.
  mapper.reset();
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
