/*
 * Keeps the host in the links current while the program serves, using one background thread.
 * Reports from RouterSaw wake that thread, and a timed look-up runs when none come. Both end in
 * Offer, which has AddressChangeOf judge the text, replaces the shared link and then tells the
 * caller. lock_ guards the link, the pending report and the stop flag, and is released during
 * look-ups and the callback. Start takes effect once; Stop joins the thread.
 */
#include "reach/address_watch.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/text_to_int.h"
#include "common/url_host.h"
#include "platform/global_ipv6_address.h"
#include "platform/socket.h"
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

std::optional<AddressChange> AddressChangeOf(std::string_view linked, std::string_view seen,
                                             AddressSource source) {
  if (seen.empty()) return std::nullopt;
  if (source == AddressSource::kOwnIPv6) {
    const auto address = platform::ParseIPv6Address(std::string(seen));
    if (!address || !platform::IsGlobalUnicastIPv6(*address)) return std::nullopt;
  } else {
    if (!IsIPv4Address(seen)) return std::nullopt;
    if (source == AddressSource::kRouter && IsPrivateOrSharedIPv4(seen)) return std::nullopt;
  }
  AddressChange change;
  change.Host = UrlHost(seen);
  // Compared in URL form, since `linked` is in that form: a seen 2001:db8::7 equals a linked
  // [2001:db8::7] and gives no change.
  if (change.Host == linked) return std::nullopt;
  change.Line = std::string(kAddressChangedPrefix) + std::string(linked) + " -> " + change.Host;
  return change;
}

AddressWatch::~AddressWatch() { Stop(); }

void AddressWatch::Start(const LinkAddress& link, Options options, OnChange onChange) {
  std::lock_guard<std::mutex> lock(lock_);
  if (started_) return;
  link_ = link;
  options_ = options;
  // The router tells its IPv4 address, which IPv6 links do not carry.
  if (options_.ownIPv6) options_.routerReports = false;
  onChange_ = std::move(onChange);
  started_ = true;
  // The start counts as a report, so a router whose reports count gets two intervals before the
  // echo is first asked.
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
  // Joined without the lock, which Run and Offer need in order to finish.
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
    // With a 300-second interval and a report at second 1000, the echo waits until second 1600; a
    // new report or Stop ends the wait early.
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
    // Set before the look-up, so that its duration does not stretch the interval.
    nextEcho = Clock::now() + options_.interval;
    lock.unlock();
    if (options_.ownIPv6) {
      Offer(options_.ownIPv6(), AddressSource::kOwnIPv6);
    } else {
      Offer(FetchGlobalIP(kAddressCheckLimits), AddressSource::kEchoService);
    }
    lock.lock();
  }
}

void AddressWatch::Offer(const std::string& seen, AddressSource source) {
  LinkAddress link;
  std::optional<AddressChange> change;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The result of a look-up that ends after Stop has begun is dropped here.
    if (stopping_) return;
    change = AddressChangeOf(link_.Host, seen, source);
    if (!change) return;
    link_.Host = change->Host;
    link = link_;
  }
  // Called without the lock, so the callback may use Current; it must not call Stop, which would
  // wait for this very thread.
  onChange_(link, change->Line);
}

}  // namespace nubrik
