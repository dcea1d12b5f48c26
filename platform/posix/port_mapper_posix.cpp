// Port mapping on Linux: UPnP IGD through Debian's libminiupnpc and, when no
// IGD answers, NAT-PMP through libnatpmp, both towards the router of the
// default route.
#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
// Debian's library carries the error texts; its header declares them only
// when asked.
#define ENABLE_STRNATPMPERR
#include <natpmp.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/port_mapper.h"

// libminiupnpc is linked with its perror and fprintf calls renamed to these
// (platform/CMakeLists.txt): what it would write on standard error is
// dropped. Our own lines say what came of each request.
extern "C" {
void nubrik_miniupnpc_perror(const char*) {}
int nubrik_miniupnpc_fprintf(FILE*, const char*, ...) { return 0; }
int nubrik_miniupnpc_fprintf_chk(FILE*, int, const char*, ...) { return 0; }
}

namespace nubrik::platform {
namespace {

constexpr char kIgdDeviceType[] = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
constexpr char kTcp[] = "TCP";
// What the router says to the second question (UPnP's own error codes).
constexpr int kConflictInMappingEntry = 718;
constexpr int kOnlyPermanentLeasesSupported = 725;
// How long a NAT-PMP request may wait for its answer. The protocol's own
// schedule retries for a minute; a router that has not answered within this
// one does not answer.
constexpr std::chrono::milliseconds kNatPmpWait{1000};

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

class PosixPortMapper final : public PortMapper {
 public:
  ~PosixPortMapper() override {
    if (haveIgd_) FreeUPNPUrls(&urls_);
    if (haveNatPmp_) closenatpmp(&natpmp_);
  }

  std::optional<Router> FindRouter(int waitMs) override {
    if (auto router = FindIgd(waitMs)) return router;
    return FindNatPmpRouter();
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
    return haveIgd_ ? AddIgdMapping(request) : AddNatPmpMapping(request, request.LeaseSeconds);
  }

  bool RemoveMapping(const MappingRequest& made) override {
    if (haveIgd_) {
      const std::string port = std::to_string(made.ExternalPort);
      return UPNP_DeletePortMapping(urls_.controlURL, data_.first.servicetype, port.c_str(), kTcp,
                                    nullptr) == UPNPCOMMAND_SUCCESS;
    }
    // A lifetime of 0 removes a NAT-PMP mapping.
    return haveNatPmp_ && AddNatPmpMapping(made, 0).Status == MappingStatus::kMapped;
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
    if (router.ExternalAddress.empty()) {
      char external[64] = "";
      if (UPNP_GetExternalIPAddress(urls_.controlURL, data_.first.servicetype, external) ==
          UPNPCOMMAND_SUCCESS) {
        router.ExternalAddress = external;
      }
    }
    return router;
  }

  MappingAnswer AddIgdMapping(const MappingRequest& request) {
    const std::string external = std::to_string(request.ExternalPort);
    const std::string internal = std::to_string(request.InternalPort);
    const std::string lease = std::to_string(request.LeaseSeconds);
    const int result = UPNP_AddPortMapping(
        urls_.controlURL, data_.first.servicetype, external.c_str(), internal.c_str(),
        request.InternalAddress.c_str(), request.Description.c_str(), kTcp, nullptr, lease.c_str());
    MappingAnswer answer;
    answer.ExternalPort = request.ExternalPort;
    answer.LeaseSeconds = request.LeaseSeconds;
    switch (result) {
      case UPNPCOMMAND_SUCCESS:
        answer.Status = MappingStatus::kMapped;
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

  std::optional<Router> FindNatPmpRouter() {
    // Without a default route there is no gateway to ask.
    if (initnatpmp(&natpmp_, 0, 0) < 0) return std::nullopt;
    haveNatPmp_ = true;
    natpmpresp_t response;
    if (sendpublicaddressrequest(&natpmp_) < 0 || AwaitNatPmp(&response) != 1) {
      closenatpmp(&natpmp_);
      haveNatPmp_ = false;
      return std::nullopt;
    }
    Router router;
    router.Protocol = MappingProtocol::kNatPmp;
    char external[INET_ADDRSTRLEN] = "";
    if (response.resultcode == 0 &&
        inet_ntop(AF_INET, &response.pnu.publicaddress.addr, external, sizeof external)) {
      router.ExternalAddress = external;
    }
    // The library's socket is connected to the gateway: its own address is
    // the one the router sees.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char internal[INET_ADDRSTRLEN] = "";
    if (getsockname(natpmp_.s, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        inet_ntop(AF_INET, &local.sin_addr, internal, sizeof internal)) {
      router.InternalAddress = internal;
    }
    return router;
  }

  MappingAnswer AddNatPmpMapping(const MappingRequest& request, std::uint32_t lifetime) {
    MappingAnswer answer;
    natpmpresp_t response;
    // A removal (lifetime 0) suggests no external port.
    const std::uint16_t suggested = lifetime == 0 ? 0 : request.ExternalPort;
    if (sendnewportmappingrequest(&natpmp_, NATPMP_PROTOCOL_TCP, request.InternalPort, suggested,
                                  lifetime) < 0) {
      answer.Status = MappingStatus::kRefused;
      answer.Reason = "NAT-PMP: request not sent";
      return answer;
    }
    const int result = AwaitNatPmp(&response);
    if (result == 0) {
      answer.Status = MappingStatus::kNoAnswer;
    } else if (result < 0) {
      answer.Status = MappingStatus::kRefused;
      answer.Reason = std::string("NAT-PMP: ") + strnatpmperr(result);
    } else {
      answer.Status = MappingStatus::kMapped;
      answer.ExternalPort = response.pnu.newportmapping.mappedpublicport;
      answer.LeaseSeconds = response.pnu.newportmapping.lifetime;
    }
    return answer;
  }

  // Waits for the answer to the pending request within kNatPmpWait,
  // resending on the protocol's schedule meanwhile. 1: answered, 0: no
  // answer in time, negative: the router's (or the library's) error.
  int AwaitNatPmp(natpmpresp_t* response) {
    const auto deadline = std::chrono::steady_clock::now() + kNatPmpWait;
    for (;;) {
      const int result = readnatpmpresponseorretry(&natpmp_, response);
      if (result == 0) return 1;
      if (result != NATPMP_TRYAGAIN) return result;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      timeval timeout{};
      getnatpmprequesttimeout(&natpmp_, &timeout);
      const long long retryIn = timeout.tv_sec * 1000000LL + timeout.tv_usec;
      const long long wait = std::min<long long>(std::max(retryIn, 0LL), left.count());
      timeout.tv_sec = static_cast<time_t>(wait / 1000000);
      timeout.tv_usec = static_cast<suseconds_t>(wait % 1000000);
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(natpmp_.s, &readable);
      select(natpmp_.s + 1, &readable, nullptr, nullptr, &timeout);
    }
  }

  UPNPUrls urls_{};
  IGDdatas data_{};
  bool haveIgd_ = false;
  natpmp_t natpmp_{};
  bool haveNatPmp_ = false;
};

}  // namespace

std::unique_ptr<PortMapper> MakeSystemPortMapper() { return std::make_unique<PosixPortMapper>(); }

}  // namespace nubrik::platform
