// Port mapping on both systems: UPnP IGD through libminiupnpc (Debian's
// archive on Linux, built from Debian's source package for MinGW) and, when
// no IGD answers, NAT-PMP through our own client, towards the gateway of the
// default route. The router chooses the port with IGDv2's
// AddAnyPortMapping, or, from an IGDv1 router, over NAT-PMP.
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "platform/default_gateway.h"
#include "platform/nat_pmp_port_mapper.h"
#include "platform/port_mapper.h"

namespace nubrik::platform {
namespace {

constexpr char kIgdDeviceType[] = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
constexpr char kTcp[] = "TCP";
// The connection service of an IGDv2 router: the only one with
// AddAnyPortMapping. Discovery asks for the IGDv1 device type, which an
// IGDv2 router answers too; its description then names this service.
constexpr char kWanIpConnection2[] = "urn:schemas-upnp-org:service:WANIPConnection:2";
// What the router says to the second question (UPnP's own error codes).
constexpr int kConflictInMappingEntry = 718;
constexpr int kOnlyPermanentLeasesSupported = 725;

// The answer of UPNP_GetValidIGD. From API version 18 on it takes the
// router's external address too and tells a private one apart.
struct ValidIgd {
  bool found = false;
  bool connected = false;
  std::string wanAddress;
};

ValidIgd GetValidIgd(UPNPDev* devices, UPNPUrls* urls, IGDdatas* data, char* lanAddress,
                     int lanAddressSize) {
  ValidIgd igd;
#if MINIUPNPC_API_VERSION >= 18
  char wanAddress[64] = "";
  // 1 connected, 2 connected with a private address, 3 not connected,
  // 4 a device that is no IGD.
  const int result = UPNP_GetValidIGD(devices, urls, data, lanAddress, lanAddressSize, wanAddress,
                                      sizeof wanAddress);
  igd.found = result >= 1 && result <= 3;
  igd.connected = result == 1 || result == 2;
  igd.wanAddress = wanAddress;
#else
  // 1 connected, 2 not connected, 3 a device that is no IGD.
  const int result = UPNP_GetValidIGD(devices, urls, data, lanAddress, lanAddressSize);
  igd.found = result == 1 || result == 2;
  igd.connected = result == 1;
#endif
  if (result != 0 && !igd.found) FreeUPNPUrls(urls);
  return igd;
}

std::string UpnpReason(int code) {
  const char* text = strupnperror(code);
  return std::to_string(code) + (text != nullptr ? std::string(" ") + text : std::string());
}

class SystemPortMapper final : public PortMapper {
 public:
  ~SystemPortMapper() override {
    if (haveIgd_) FreeUPNPUrls(&urls_);
  }

  std::optional<Router> FindRouter(int waitMs) override {
    if (auto router = FindIgd(waitMs)) return router;
    // Without a default route there is no gateway to ask.
    const std::string gateway = DefaultGatewayIPv4();
    if (gateway.empty()) return std::nullopt;
    natPmp_ = std::make_unique<NatPmpPortMapper>(gateway);
    auto router = natPmp_->FindRouter(waitMs);
    if (!router) natPmp_.reset();
    return router;
  }

  std::optional<ExistingMapping> MappingAt(std::uint16_t externalPort) override {
    if (!haveIgd_) return std::nullopt;
    const std::string port = std::to_string(externalPort);
    char client[64] = "", internalPort[8] = "", description[96] = "", enabled[8] = "",
         lease[16] = "";
    if (UPNP_GetSpecificPortMappingEntry(urls_.controlURL, data_.first.servicetype, port.c_str(),
                                         kTcp, nullptr, client, internalPort, description, enabled,
                                         lease) != UPNPCOMMAND_SUCCESS) {
      return std::nullopt;
    }
    ExistingMapping existing;
    existing.InternalAddress = client;
    existing.InternalPort = static_cast<std::uint16_t>(std::strtoul(internalPort, nullptr, 10));
    existing.Description = description;
    return existing;
  }

  MappingAnswer AddMapping(const MappingRequest& request) override {
    // A renewal of what NAT-PMP made beside the IGD goes the same way.
    if (haveIgd_ && natPmpPorts_.count(request.ExternalPort) != 0) return AddBesideIgd(request);
    if (haveIgd_) return AddIgdMapping(request);
    if (natPmp_) return natPmp_->AddMapping(request);
    return MappingAnswer{};
  }

  MappingAnswer AddMappingAnyPort(const MappingRequest& request) override {
    if (haveIgd_ && std::strcmp(data_.first.servicetype, kWanIpConnection2) == 0) {
      return AddAnyIgdMapping(request);
    }
    // An IGDv1 router may answer NAT-PMP, which lets it choose.
    if (haveIgd_) return AddBesideIgd(request);
    if (natPmp_) return natPmp_->AddMappingAnyPort(request);
    MappingAnswer answer;
    answer.Status = MappingStatus::kNotOffered;
    return answer;
  }

  bool RemoveMapping(const MappingRequest& made) override {
    if (haveIgd_ && natPmpPorts_.erase(made.ExternalPort) != 0) {
      return natPmp_ && natPmp_->RemoveMapping(made);
    }
    if (haveIgd_) {
      const std::string port = std::to_string(made.ExternalPort);
      return UPNP_DeletePortMapping(urls_.controlURL, data_.first.servicetype, port.c_str(), kTcp,
                                    nullptr) == UPNPCOMMAND_SUCCESS;
    }
    return natPmp_ && natPmp_->RemoveMapping(made);
  }

 private:
  std::optional<Router> FindIgd(int waitMs) {
    int error = 0;
    // Only the IGD device type: every IGD answers it, and each further type
    // would cost another wait when no router answers.
    UPNPDev* devices = upnpDiscoverDevice(kIgdDeviceType, waitMs, nullptr, nullptr,
                                          UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (devices == nullptr) return std::nullopt;
    char lanAddress[64] = "";
    const ValidIgd igd = GetValidIgd(devices, &urls_, &data_, lanAddress, sizeof lanAddress);
    freeUPNPDevlist(devices);
    if (!igd.found) return std::nullopt;
    haveIgd_ = true;
    Router router;
    router.Protocol = MappingProtocol::kUPnP;
    router.InternalAddress = lanAddress;
    router.Disconnected = !igd.connected;
    router.ExternalAddress = igd.wanAddress;
    if (router.ExternalAddress.empty()) router.ExternalAddress = IgdExternalAddress();
    return router;
  }

  // The router's external address as it tells it now; empty when it does not.
  std::string IgdExternalAddress() {
    char external[64] = "";
    if (UPNP_GetExternalIPAddress(urls_.controlURL, data_.first.servicetype, external) !=
        UPNPCOMMAND_SUCCESS) {
      return std::string();
    }
    return external;
  }

  MappingAnswer AddIgdMapping(const MappingRequest& request) {
    const std::string external = std::to_string(request.ExternalPort);
    const std::string internal = std::to_string(request.InternalPort);
    const std::string lease = std::to_string(request.LeaseSeconds);
    const int result = UPNP_AddPortMapping(
        urls_.controlURL, data_.first.servicetype, external.c_str(), internal.c_str(),
        request.InternalAddress.c_str(), request.Description.c_str(), kTcp, nullptr, lease.c_str());
    return IgdAnswer(result, request, request.ExternalPort);
  }

  // IGDv2's AddAnyPortMapping: the router reserves a port of its choice
  // (the asked one when it may) and names it.
  MappingAnswer AddAnyIgdMapping(const MappingRequest& request) {
    const std::string external = std::to_string(request.ExternalPort);
    const std::string internal = std::to_string(request.InternalPort);
    const std::string lease = std::to_string(request.LeaseSeconds);
    char reserved[16] = "";
    const int result =
        UPNP_AddAnyPortMapping(urls_.controlURL, data_.first.servicetype, external.c_str(),
                               internal.c_str(), request.InternalAddress.c_str(),
                               request.Description.c_str(), kTcp, nullptr, lease.c_str(), reserved);
    const unsigned long port = std::strtoul(reserved, nullptr, 10);
    if (result == UPNPCOMMAND_SUCCESS && (port == 0 || port > 65535)) {
      // Mapped, but on a port it does not tell: of no use to links.
      MappingAnswer unusable;
      unusable.Status = MappingStatus::kRefused;
      unusable.Reason = "AddAnyPortMapping: NewReservedPort " + std::string(reserved);
      return unusable;
    }
    return IgdAnswer(result, request, static_cast<std::uint16_t>(port));
  }

  // NAT-PMP towards the gateway, for an IGD that cannot choose the port
  // itself; kNotOffered unless it maps (the IGD's own refusal then stands).
  // The port is remembered, so that its renewal and removal go the same way.
  MappingAnswer AddBesideIgd(const MappingRequest& request) {
    MappingAnswer answer;
    answer.Status = MappingStatus::kNotOffered;
    if (!natPmp_) {
      const std::string gateway = DefaultGatewayIPv4();
      if (gateway.empty()) return answer;
      natPmp_ = std::make_unique<NatPmpPortMapper>(gateway);
    }
    MappingAnswer made = natPmp_->AddMapping(request);
    if (made.Status != MappingStatus::kMapped) {
      // A renewal that fails says so in the router's words.
      return natPmpPorts_.count(request.ExternalPort) != 0 ? made : answer;
    }
    natPmpPorts_.insert(made.ExternalPort);
    made.MadeWith = MappingProtocol::kNatPmp;
    return made;
  }

  // What UPnP's answer `result` to `request` means; `externalPort` is the
  // port that the router made it on.
  MappingAnswer IgdAnswer(int result, const MappingRequest& request, std::uint16_t externalPort) {
    MappingAnswer answer;
    answer.ExternalPort = externalPort;
    answer.LeaseSeconds = request.LeaseSeconds;
    switch (result) {
      case UPNPCOMMAND_SUCCESS:
        answer.Status = MappingStatus::kMapped;
        // At every renewal too: a reconnect gives the router a new address.
        answer.ExternalAddress = IgdExternalAddress();
        break;
      case kConflictInMappingEntry:
        answer.Status = MappingStatus::kConflict;
        break;
      case kOnlyPermanentLeasesSupported:
        answer.Status = MappingStatus::kOnlyPermanentLeases;
        break;
      case UPNPCOMMAND_HTTP_ERROR:
        answer.Status = MappingStatus::kNoAnswer;
        break;
      default:
        answer.Status = MappingStatus::kRefused;
        break;
    }
    if (answer.Status != MappingStatus::kMapped) answer.Reason = UpnpReason(result);
    return answer;
  }

  UPNPUrls urls_{};
  IGDdatas data_{};
  bool haveIgd_ = false;
  // Set when no IGD answered and the gateway answered NAT-PMP, or when an
  // IGDv1 router was asked to choose the port over NAT-PMP.
  std::unique_ptr<NatPmpPortMapper> natPmp_;
  // The external ports that NAT-PMP mapped beside the IGD.
  std::set<std::uint16_t> natPmpPorts_;
};

}  // namespace

std::unique_ptr<PortMapper> MakeSystemPortMapper() { return std::make_unique<SystemPortMapper>(); }

}  // namespace nubrik::platform
