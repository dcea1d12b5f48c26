// Home lines get a new external address on a reconnect or a lease renewal,
// and links with the old one lead nowhere. While serving, the address that
// links carry is looked at again: the router tells its external address at
// each visit of the keeper (when its mapping works), and the echo service is
// asked at the same rhythm when the router says nothing. A new address
// changes the links and is told in one line.
//
// Links to this machine's own global IPv6 address (behind a pinhole in the
// router's IPv6 firewall) are followed the same way: a router that restarts
// or a provider that renumbers gives the home a new prefix, and the address
// is read from the system at the same rhythm.
//
// Only for links whose host came from the echo service or is this machine's
// own IPv6 address: a chosen address (Address, --address) or a LAN one
// (--lan) is never changed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "client/http_client.h"
#include "reach/link_address.h"

namespace nubrik {

// How often the address is looked at: the router's mapping is visited (and
// renewed) at least this often, and the echo is asked at this rhythm while
// the router tells nothing.
inline constexpr std::chrono::seconds kAddressCheckInterval{300};
// Tests shorten the rhythm with this variable (whole seconds, at least 1).
inline constexpr const char* kAddressCheckVariable = "NUBRIK_ADDRESS_CHECK_SECONDS";
// kAddressCheckInterval, or what the variable says.
std::chrono::seconds AddressCheckInterval();

// The echo is asked with shorter limits than at start-up: the shutdown waits
// for a look-up under way.
inline constexpr HttpClientLimits kAddressCheckLimits{3'000, 5'000};

// The prefix of the line that tells the user of a new address.
inline constexpr const char* kAddressChangedPrefix = "外部アドレスが変わりました: ";

enum class AddressSource {
  kRouter,       // the router's own external address, at a visit of its mapping
  kEchoService,  // the echo service's answer
  kOwnIPv6,      // this machine's stable global IPv6 address, as the system writes it
};

// A new address for the links: the host they carry from now on (an IPv6
// address in brackets, as in a URL) and the line that tells it.
struct AddressChange {
  std::string Host;
  // "外部アドレスが変わりました: OLD -> NEW", both as links carry them.
  std::string Line;
};

// The change when `seen` is a new address for links that carry `linked`;
// nothing when it is the same, when the source gave none (a failed look-up,
// a router that did not say, a machine without a global IPv6 address for a
// moment: the links stay until another one is there), or when it is none
// that links could carry: no dotted quad from the router or the echo, or a
// router's private or shared address (a second NAT before the internet,
// which no link crosses); from the system, no IPv6 address or none in the
// global unicast range (link-local, unique-local, loopback, IPv4-mapped).
std::optional<AddressChange> AddressChangeOf(std::string_view linked, std::string_view seen,
                                             AddressSource source);

// The thread that looks at the address while serving. Reports of the router
// come from the port-mapping thread; the echo is asked on this thread.
class AddressWatch {
 public:
  // Called on the watch's thread with the new link and its line.
  using OnChange = std::function<void(const LinkAddress& link, const std::string& line)>;

  struct Options {
    // The router's reports count: its mapping works, so its external address
    // is the one the internet sees.
    bool routerReports = false;
    std::chrono::milliseconds interval = kAddressCheckInterval;
    // Links to this machine's own IPv6 address: this reads it (from the
    // system, with no network, so at every interval), in place of the
    // echo; the router's reports, of its IPv4 address, do not count then.
    std::function<std::string()> ownIPv6;
  };

  AddressWatch() = default;
  // Stop().
  ~AddressWatch();
  AddressWatch(const AddressWatch&) = delete;
  AddressWatch& operator=(const AddressWatch&) = delete;

  // Starts watching the host of `link`. The echo (or the system, for
  // options.ownIPv6) is asked every interval, except while the router has
  // reported within the last two.
  void Start(const LinkAddress& link, Options options, OnChange onChange);

  // The router's external address as it told it just now (any thread);
  // ignored before Start, after Stop and unless the router's reports count.
  void RouterSaw(const std::string& address);

  // The link as it stands now (any thread).
  LinkAddress Current() const;

  // Ends the thread, once a look-up or a change under way has ended (each
  // within its own limits). No change is told after it returns.
  void Stop();

 private:
  void Run();
  // Takes `seen` when it is a change: the new link under the lock, then the
  // call of onChange_ outside it.
  void Offer(const std::string& seen, AddressSource source);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  LinkAddress link_;
  Options options_;
  OnChange onChange_;
  bool started_ = false;
  bool stopping_ = false;
  // The latest report of the router that the thread has not taken yet.
  std::optional<std::string> routerSaw_;
  std::chrono::steady_clock::time_point lastRouterReport_;
  std::thread thread_;
};

}  // namespace nubrik
