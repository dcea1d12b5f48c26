// A home router for tests, set through the port-mapping seam: it keeps a
// table of mappings, refuses or answers as a test scripts it, and records
// what it was asked. Port mappers made while it is installed all lead to it;
// it may be asked from the keeper's thread. Its IPv6 firewall, behind the
// pinhole seam, keeps pinholes the same way.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pinhole_opener.h"
#include "platform/port_mapper.h"

namespace nubrik::testing {

class FakeRouter {
 public:
  FakeRouter() {
    platform::SetPortMapperForTesting([this] { return std::make_unique<Mapper>(*this); });
    platform::SetPinholeOpenerForTesting([this] { return std::make_unique<Opener>(*this); });
  }
  ~FakeRouter() {
    Release();
    platform::SetPortMapperForTesting(nullptr);
    platform::SetPinholeOpenerForTesting(nullptr);
  }
  FakeRouter(const FakeRouter&) = delete;
  FakeRouter& operator=(const FakeRouter&) = delete;

  // --- the script (set before the router is asked)
  // Nothing: no router answers.
  std::optional<platform::Router> Found =
      platform::Router{platform::MappingProtocol::kUPnP, "198.51.100.4", false, "192.168.1.20"};
  // Refuses every lease but 0.
  bool OnlyPermanentLeases = false;
  // Grants this lease whatever is asked (NAT-PMP routers may); 0: as asked.
  std::uint32_t GrantedLease = 0;
  // Maps this external port whatever is asked (NAT-PMP routers may); 0: as asked.
  std::uint16_t AssignedPort = 0;
  // Refuses every mapping with this reason.
  std::string RefusalReason;
  // FindRouter waits until Release().
  bool HoldDiscovery = false;
  // Forwards only these ranges of external ports (first, last), as a router
  // that shares its IPv4 address with other homes does (MAP-E); AddMapping
  // of any other port is refused with "606 Action not authorized". Empty:
  // every port.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> PortSet;
  // Answers AddMappingAnyPort (IGDv2): the asked port when it may forward
  // it and it is free, else the next such port up. Else kNotOffered.
  bool OffersAnyPort = false;
  // AddMappingAnyPort's mappings are made over this protocol (an IGDv1
  // router that answers NAT-PMP); nothing: the router's own.
  std::optional<platform::MappingProtocol> AnyPortMadeWith;

  // --- the IPv6 side (set before the router is asked)
  // This machine's global IPv6 address; empty: it has none.
  std::string GlobalIPv6;
  // Nothing: the router offers no IPv6 firewall control.
  std::optional<platform::IPv6Firewall> Firewall = platform::IPv6Firewall{};
  // Refuses every pinhole with this reason.
  std::string PinholeRefusal;
  // FindFirewall waits until Release().
  bool HoldFirewallDiscovery = false;
  // As miniupnpd's secure mode: a pinhole is opened only to the address
  // that asks (the one its opener found the firewall from), and closed only
  // by that address.
  bool SecureMode = false;

  // Puts a mapping on the router's table, as another program would.
  void Hold(std::uint16_t externalPort, platform::ExistingMapping mapping) {
    std::lock_guard<std::mutex> lock(lock_);
    table_[externalPort] = std::move(mapping);
  }
  // The router's internet side gets another address, as at a reconnect: its
  // answers tell this one from now on, and the mappings stay.
  void MoveExternalAddress(std::string address) {
    std::lock_guard<std::mutex> lock(lock_);
    if (Found) Found->ExternalAddress = std::move(address);
  }
  void Release() {
    std::lock_guard<std::mutex> lock(lock_);
    released_ = true;
    changed_.notify_all();
  }
  // From now on every pinhole is refused with `reason` (empty: none is).
  void RefusePinholes(std::string reason) {
    std::lock_guard<std::mutex> lock(lock_);
    PinholeRefusal = std::move(reason);
  }
  // The router restarts: it forgets every mapping and pinhole. With `newControlPort` it
  // listens on another control port, as routers that choose it at random
  // do: a port mapper that found it before gets no answer from then on
  // (kNoAnswer, and nothing from MappingAt) until it is found again.
  void Restart(bool newControlPort) {
    std::lock_guard<std::mutex> lock(lock_);
    table_.clear();
    pinholes_.clear();
    if (newControlPort) ++controlPort_;
  }

  // --- what happened
  std::optional<platform::ExistingMapping> At(std::uint16_t externalPort) {
    std::lock_guard<std::mutex> lock(lock_);
    auto found = table_.find(externalPort);
    if (found == table_.end()) return std::nullopt;
    return found->second;
  }
  std::size_t MappingCount() {
    std::lock_guard<std::mutex> lock(lock_);
    return table_.size();
  }
  // Every AddMapping request, in order.
  std::vector<platform::MappingRequest> Added() {
    std::lock_guard<std::mutex> lock(lock_);
    return added_;
  }
  // Every AddMappingAnyPort request, in order.
  std::vector<platform::MappingRequest> AddedAnyPort() {
    std::lock_guard<std::mutex> lock(lock_);
    return addedAnyPort_;
  }
  // Waits up to `seconds` until `count` AddMapping requests have come.
  bool AwaitAdded(std::size_t count, int seconds) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return added_.size() >= count; });
  }
  // The pinholes open now, by the router's name for them.
  std::map<std::string, platform::PinholeRequest> Pinholes() {
    std::lock_guard<std::mutex> lock(lock_);
    return pinholes_;
  }
  // The address each FindFirewall asked from, in order.
  std::vector<std::string> FirewallSoughtFrom() {
    std::lock_guard<std::mutex> lock(lock_);
    return soughtFrom_;
  }
  // Every UpdatePinhole request's name, in order.
  std::vector<std::string> PinholeUpdates() {
    std::lock_guard<std::mutex> lock(lock_);
    return updates_;
  }
  // Waits up to `seconds` until `count` AddPinhole requests have come.
  bool AwaitPinholesAdded(std::size_t count, int seconds) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return pinholesAdded_ >= count; });
  }
  // Waits up to `seconds` until `count` UpdatePinhole requests have come.
  bool AwaitPinholeUpdates(std::size_t count, int seconds) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return updates_.size() >= count; });
  }
  int MappersMade() {
    std::lock_guard<std::mutex> lock(lock_);
    return mappersMade_;
  }
  int Discoveries() {
    std::lock_guard<std::mutex> lock(lock_);
    return discoveries_;
  }

 private:
  class Mapper final : public platform::PortMapper {
   public:
    explicit Mapper(FakeRouter& router) : router_(router) {
      std::lock_guard<std::mutex> lock(router_.lock_);
      ++router_.mappersMade_;
    }
    std::optional<platform::Router> FindRouter(int) override {
      std::unique_lock<std::mutex> lock(router_.lock_);
      if (router_.HoldDiscovery) router_.changed_.wait(lock, [&] { return router_.released_; });
      ++router_.discoveries_;
      if (router_.Found) controlPort_ = router_.controlPort_;
      return router_.Found;
    }
    std::optional<platform::ExistingMapping> MappingAt(std::uint16_t externalPort) override {
      if (!Reaches()) return std::nullopt;
      return router_.At(externalPort);
    }
    platform::MappingAnswer AddMapping(const platform::MappingRequest& request) override {
      std::lock_guard<std::mutex> lock(router_.lock_);
      router_.added_.push_back(request);
      router_.changed_.notify_all();
      const std::uint16_t port =
          router_.AssignedPort != 0 ? router_.AssignedPort : request.ExternalPort;
      if (controlPort_ == router_.controlPort_ && !router_.Forwards(port)) {
        platform::MappingAnswer refused;
        refused.Status = platform::MappingStatus::kRefused;
        refused.Reason = "606 Action not authorized";
        return refused;
      }
      return Map(request, port);
    }
    platform::MappingAnswer AddMappingAnyPort(const platform::MappingRequest& request) override {
      std::lock_guard<std::mutex> lock(router_.lock_);
      router_.addedAnyPort_.push_back(request);
      platform::MappingAnswer answer;
      if (!router_.OffersAnyPort) {
        answer.Status = platform::MappingStatus::kNotOffered;
        return answer;
      }
      // The asked port when it may, else the next one up that it may.
      std::optional<std::uint16_t> port;
      platform::MappingRequest chosen = request;
      for (std::uint32_t step = 0; !port && step < 65535; ++step) {
        chosen.ExternalPort =
            static_cast<std::uint16_t>((request.ExternalPort - 1 + step) % 65535 + 1);
        if (router_.Forwards(chosen.ExternalPort) && router_.Free(chosen))
          port = chosen.ExternalPort;
      }
      if (!port) {
        answer.Status = platform::MappingStatus::kConflict;
        return answer;
      }
      answer = Map(request, *port);
      answer.MadeWith = router_.AnyPortMadeWith;
      return answer;
    }
    bool RemoveMapping(const platform::MappingRequest& made) override {
      std::lock_guard<std::mutex> lock(router_.lock_);
      if (controlPort_ != router_.controlPort_) return false;
      return router_.table_.erase(made.ExternalPort) == 1;
    }

   private:
    // Maps `request` on `port` (under the router's lock), as the router's
    // own rules allow.
    platform::MappingAnswer Map(const platform::MappingRequest& request, std::uint16_t port) {
      platform::MappingAnswer answer;
      if (controlPort_ != router_.controlPort_) return answer;  // kNoAnswer
      auto held = router_.table_.find(port);
      if (!router_.RefusalReason.empty()) {
        answer.Status = platform::MappingStatus::kRefused;
        answer.Reason = router_.RefusalReason;
      } else if (router_.OnlyPermanentLeases && request.LeaseSeconds != 0) {
        answer.Status = platform::MappingStatus::kOnlyPermanentLeases;
      } else if (held != router_.table_.end() &&
                 held->second.InternalAddress != request.InternalAddress) {
        // Only a mapping to another machine is a conflict: one to this
        // machine is overwritten, whatever its internal port, as miniupnpd
        // does.
        answer.Status = platform::MappingStatus::kConflict;
      } else {
        router_.table_[port] = {request.InternalAddress, request.InternalPort, request.Description};
        answer.Status = platform::MappingStatus::kMapped;
        answer.ExternalPort = port;
        answer.LeaseSeconds =
            router_.GrantedLease != 0 ? router_.GrantedLease : request.LeaseSeconds;
        if (router_.Found) answer.ExternalAddress = router_.Found->ExternalAddress;
      }
      return answer;
    }

    // Whether the router still listens where this mapper found it.
    bool Reaches() {
      std::lock_guard<std::mutex> lock(router_.lock_);
      return controlPort_ == router_.controlPort_;
    }

    FakeRouter& router_;
    int controlPort_ = 0;
  };

  class Opener final : public platform::PinholeOpener {
   public:
    explicit Opener(FakeRouter& router) : router_(router) {}
    std::string GlobalAddress() override {
      std::lock_guard<std::mutex> lock(router_.lock_);
      return router_.GlobalIPv6;
    }
    std::optional<platform::IPv6Firewall> FindFirewall(const std::string& own, int) override {
      std::unique_lock<std::mutex> lock(router_.lock_);
      if (router_.HoldFirewallDiscovery) {
        router_.changed_.wait(lock, [&] { return router_.released_; });
      }
      router_.soughtFrom_.push_back(own);
      own_ = own;
      if (router_.Firewall) controlPort_ = router_.controlPort_;
      return router_.Firewall;
    }
    platform::PinholeAnswer AddPinhole(const platform::PinholeRequest& request) override {
      std::lock_guard<std::mutex> lock(router_.lock_);
      ++router_.pinholesAdded_;
      router_.changed_.notify_all();
      platform::PinholeAnswer answer;
      if (controlPort_ != router_.controlPort_) return answer;  // kNoAnswer
      if (!router_.PinholeRefusal.empty()) {
        answer.Status = platform::PinholeStatus::kRefused;
        answer.Reason = router_.PinholeRefusal;
        return answer;
      }
      if (router_.SecureMode && request.InternalAddress != own_) {
        answer.Status = platform::PinholeStatus::kRefused;
        answer.Reason = "606 Action not authorized";
        return answer;
      }
      answer.Status = platform::PinholeStatus::kOpened;
      answer.UniqueId = std::to_string(++router_.lastPinholeId_);
      router_.pinholes_[answer.UniqueId] = request;
      return answer;
    }
    platform::PinholeAnswer UpdatePinhole(const std::string& uniqueId, std::uint32_t) override {
      std::lock_guard<std::mutex> lock(router_.lock_);
      router_.updates_.push_back(uniqueId);
      router_.changed_.notify_all();
      platform::PinholeAnswer answer;
      if (controlPort_ != router_.controlPort_) return answer;  // kNoAnswer
      answer.Status = router_.pinholes_.count(uniqueId) == 1
                          ? platform::PinholeStatus::kOpened
                          : platform::PinholeStatus::kNoSuchPinhole;
      if (answer.Status == platform::PinholeStatus::kNoSuchPinhole)
        answer.Reason = "704 NoSuchEntry";
      return answer;
    }
    bool DeletePinhole(const std::string& uniqueId) override {
      std::lock_guard<std::mutex> lock(router_.lock_);
      if (controlPort_ != router_.controlPort_) return false;
      auto held = router_.pinholes_.find(uniqueId);
      if (held == router_.pinholes_.end()) return false;
      if (router_.SecureMode && held->second.InternalAddress != own_) return false;
      router_.pinholes_.erase(held);
      return true;
    }

   private:
    FakeRouter& router_;
    int controlPort_ = -1;
    std::string own_;
  };

  // (Under lock_.) Whether the router forwards `port` at all.
  bool Forwards(std::uint16_t port) const {
    if (PortSet.empty()) return true;
    for (const auto& range : PortSet) {
      if (port >= range.first && port <= range.second) return true;
    }
    return false;
  }
  // (Under lock_.) Whether the router would choose `request`'s external
  // port: free, or held by the same mapping.
  bool Free(const platform::MappingRequest& request) const {
    auto held = table_.find(request.ExternalPort);
    return held == table_.end() || (held->second.InternalAddress == request.InternalAddress &&
                                    held->second.InternalPort == request.InternalPort);
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool released_ = false;
  std::map<std::uint16_t, platform::ExistingMapping> table_;
  std::vector<platform::MappingRequest> added_;
  std::map<std::string, platform::PinholeRequest> pinholes_;
  std::vector<std::string> updates_;
  std::vector<std::string> soughtFrom_;
  std::size_t pinholesAdded_ = 0;
  int lastPinholeId_ = 0;
  std::vector<platform::MappingRequest> addedAnyPort_;
  int mappersMade_ = 0;
  int discoveries_ = 0;
  int controlPort_ = 0;
};

}  // namespace nubrik::testing
