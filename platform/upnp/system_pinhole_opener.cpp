// Pinholes through Debian's libminiupnpc: the router's WANIPv6FirewallControl
// service (UPnP IGDv2), found by discovery over IPv6 and asked over IPv6.
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <string>

#include "platform/global_ipv6_address.h"
#include "platform/pinhole_opener.h"
#include "platform/upnp/request_source.h"

namespace nubrik::platform {
namespace {

constexpr char kIgd2DeviceType[] = "urn:schemas-upnp-org:device:InternetGatewayDevice:2";
// IANA's number for TCP: pinholes name the protocol by number.
constexpr char kTcpNumber[] = "6";
// Any remote host and port may come in.
constexpr char kAnyHost[] = "";
constexpr char kAnyPort[] = "0";
// What the router says of a pinhole it does not hold (UPnP's error code).
constexpr int kNoSuchEntry = 704;

// strupnperror gives null for a code it does not know; the number then stands alone.
std::string UpnpReason(int code) {
  const char* text = strupnperror(code);
  return std::to_string(code) + (text != nullptr ? std::string(" ") + text : std::string());
}

// Sets the source of this thread's requests for one call.
class RequestsFrom {
 public:
  explicit RequestsFrom(const std::string& address) { upnp::SetRequestSource(address); }
  // Resets to empty, not to an earlier value, so these guards must not be nested on one thread. As
  // a destructor it covers every early return.
  ~RequestsFrom() { upnp::SetRequestSource(std::string()); }
  RequestsFrom(const RequestsFrom&) = delete;
  RequestsFrom& operator=(const RequestsFrom&) = delete;
};

// FindFirewall stores the control URLs that the pinhole calls use; until it has found a device,
// those calls return their default answer or false without asking anyone. `haveUrls_` also tells
// the destructor whether `urls_` holds library memory to free.
class UpnpPinholeOpener final : public PinholeOpener {
 public:
  ~UpnpPinholeOpener() override {
    if (haveUrls_) FreeUPNPUrls(&urls_);
  }

  std::string GlobalAddress() override { return StableGlobalIPv6Address(); }

  // Tries the discovered devices in order and keeps the first whose description names both a
  // control URL and a service type for the IPv6 firewall. Once one is kept, a later call still
  // runs discovery but does not replace it.
  std::optional<IPv6Firewall> FindFirewall(const std::string& ownAddress, int waitMs) override {
    // Kept for the later pinhole calls, so that they leave from the same address as the requests
    // made here.
    ownAddress_ = ownAddress;
    RequestsFrom source(ownAddress_);
    int error = 0;
    // The 1 selects IPv6, and the 2 is the multicast TTL.
    UPNPDev* devices = upnpDiscoverDevice(kIgd2DeviceType, waitMs, nullptr, nullptr,
                                          UPNP_LOCAL_PORT_ANY, 1, 2, &error);
    if (devices == nullptr) return std::nullopt;
    for (UPNPDev* device = devices; device != nullptr && !haveUrls_; device = device->pNext) {
      char lanAddress[64] = "";
      // Zero means that the description could not be fetched, which leaves nothing to free.
      if (UPNP_GetIGDFromUrl(device->descURL, &urls_, &data_, lanAddress, sizeof lanAddress) == 0) {
        continue;
      }
      // An IGD without the IPv6 firewall's control opens no pinholes.
      if (urls_.controlURL_6FC == nullptr || urls_.controlURL_6FC[0] == '\0' ||
          data_.IPv6FC.servicetype[0] == '\0') {
        // Freed here because the next device would overwrite the pointers, and the destructor
        // frees only what `haveUrls_` vouches for.
        FreeUPNPUrls(&urls_);
        continue;
      }
      haveUrls_ = true;
    }
    // The list can go now: `urls_` holds its own copies of the strings.
    freeUPNPDevlist(devices);
    if (!haveUrls_) return std::nullopt;
    IPv6Firewall firewall;
    int enabled = 1, inboundAllowed = 1;
    // A router that fails the status query still counts as found, with IPv6Firewall's default
    // values.
    if (UPNP_GetFirewallStatus(urls_.controlURL_6FC, data_.IPv6FC.servicetype, &enabled,
                               &inboundAllowed) == UPNPCOMMAND_SUCCESS) {
      firewall.Enabled = enabled != 0;
      firewall.InboundPinholeAllowed = inboundAllowed != 0;
    }
    return firewall;
  }

  PinholeAnswer AddPinhole(const PinholeRequest& request) override {
    PinholeAnswer answer;
    if (!haveUrls_) return answer;
    RequestsFrom source(ownAddress_);
    const std::string port = std::to_string(request.InternalPort);
    const std::string lease = std::to_string(request.LeaseSeconds);
    char uniqueId[16] = "";
    const int result = UPNP_AddPinhole(urls_.controlURL_6FC, data_.IPv6FC.servicetype, kAnyHost,
                                       kAnyPort, request.InternalAddress.c_str(), port.c_str(),
                                       kTcpNumber, lease.c_str(), uniqueId);
    answer = Answer(result);
    // Only an opened pinhole has an id, which UpdatePinhole and DeletePinhole need to name it.
    if (answer.Status == PinholeStatus::kOpened) answer.UniqueId = uniqueId;
    return answer;
  }

  PinholeAnswer UpdatePinhole(const std::string& uniqueId, std::uint32_t leaseSeconds) override {
    PinholeAnswer answer;
    if (!haveUrls_) return answer;
    RequestsFrom source(ownAddress_);
    const std::string lease = std::to_string(leaseSeconds);
    answer = Answer(UPNP_UpdatePinhole(urls_.controlURL_6FC, data_.IPv6FC.servicetype,
                                       uniqueId.c_str(), lease.c_str()));
    if (answer.Status == PinholeStatus::kOpened) answer.UniqueId = uniqueId;
    return answer;
  }

  bool DeletePinhole(const std::string& uniqueId) override {
    if (!haveUrls_) return false;
    RequestsFrom source(ownAddress_);
    return UPNP_DeletePinhole(urls_.controlURL_6FC, data_.IPv6FC.servicetype, uniqueId.c_str()) ==
           UPNPCOMMAND_SUCCESS;
  }

 private:
  // Translates the library's result: 704 gives kNoSuchPinhole with a reason that starts with
  // "704", and a code not listed becomes kRefused. Success returns before the reason is set, so
  // kOpened gets none.
  static PinholeAnswer Answer(int result) {
    PinholeAnswer answer;
    switch (result) {
      case UPNPCOMMAND_SUCCESS:
        answer.Status = PinholeStatus::kOpened;
        return answer;
      case kNoSuchEntry:
        answer.Status = PinholeStatus::kNoSuchPinhole;
        break;
      case UPNPCOMMAND_HTTP_ERROR:
        answer.Status = PinholeStatus::kNoAnswer;
        break;
      default:
        answer.Status = PinholeStatus::kRefused;
        break;
    }
    answer.Reason = UpnpReason(result);
    return answer;
  }

  UPNPUrls urls_{};
  IGDdatas data_{};
  bool haveUrls_ = false;
  std::string ownAddress_;
};

}  // namespace

std::unique_ptr<PinholeOpener> MakeSystemPinholeOpener() {
  return std::make_unique<UpnpPinholeOpener>();
}

}  // namespace nubrik::platform
