#include "reach/address_watch.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/text_to_int.h"
#include "reach/address_lookup.h"
#include "reach/port_mapping_rules.h"

namespace nubrik {

std::chrono::seconds AddressCheckInterval() {
  const char* text = std::getenv(kAddressCheckVariable);
  if (text == nullptr) return kAddressCheckInterval;
  const auto seconds = TextToInt(text);
  if (!seconds || *seconds < 1) return kAddressCheckInterval;
  return std::chrono::seconds(*seconds);
}

std::optional<std::string> AddressChangeLine(std::string_view linked, std::string_view seen,
                                             AddressSource source) {
  if (seen.empty() || seen == linked || !IsIPv4Address(seen)) return std::nullopt;
  if (source == AddressSource::kRouter && IsPrivateOrSharedIPv4(seen)) return std::nullopt;
  return std::string(kAddressChangedPrefix) + std::string(linked) + " -> " + std::string(seen);
}

AddressWatch::~AddressWatch() { Stop(); }

void AddressWatch::Start(const LinkAddress& link, Options options, OnChange onChange) {
  std::lock_guard<std::mutex> lock(lock_);
  if (started_) return;
  link_ = link;
  options_ = options;
  onChange_ = std::move(onChange);
  started_ = true;
  lastRouterReport_ = std::chrono::steady_clock::now();
  thread_ = std::thread([this] { Run(); });
}

void AddressWatch::RouterSaw(const std::string& address) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!started_ || stopping_ || !options_.routerReports || address.empty()) return;
  routerSaw_ = address;
  changed_.notify_all();
}

LinkAddress AddressWatch::Current() const {
  std::lock_guard<std::mutex> lock(lock_);
  return link_;
}

void AddressWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void AddressWatch::Run() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(lock_);
  auto nextEcho = Clock::now() + options_.interval;
  while (!stopping_) {
    // While the router reports, the echo is left alone; it is asked once the
    // router has been silent for two rounds (a renewal that failed, a router
    // that stopped telling its address).
    const auto echoDue = options_.routerReports
                             ? std::max(nextEcho, lastRouterReport_ + 2 * options_.interval)
                             : nextEcho;
    changed_.wait_until(lock, echoDue, [&] { return stopping_ || routerSaw_.has_value(); });
    if (stopping_) break;
    if (routerSaw_) {
      const std::string seen = *std::exchange(routerSaw_, std::nullopt);
      lastRouterReport_ = Clock::now();
      lock.unlock();
      Offer(seen, AddressSource::kRouter);
      lock.lock();
      continue;
    }
    if (Clock::now() < echoDue) continue;
    nextEcho = Clock::now() + options_.interval;
    lock.unlock();
    const std::string seen = FetchGlobalIP(kAddressCheckLimits);
    Offer(seen, AddressSource::kEchoService);
    lock.lock();
  }
}

void AddressWatch::Offer(const std::string& seen, AddressSource source) {
  LinkAddress link;
  std::optional<std::string> line;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (stopping_) return;
    line = AddressChangeLine(link_.Host, seen, source);
    if (!line) return;
    link_.Host = seen;
    link = link_;
  }
  onChange_(link, *line);
}

}  // namespace nubrik
