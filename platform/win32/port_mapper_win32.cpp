// Port mapping on Windows: the system's UPnP NAT object (NATUPnP.UPnPNAT in
// hnetcfg.dll), which finds the router and keeps its static port mappings.
// Such mappings carry no lease: they stay until removed, which is why a
// stale one of ours is looked for and replaced (reach/port_mapping_rules).
#include <winsock2.h>
// (winsock2 first: windows.h would bring the old winsock.)
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <string>

#include "platform/port_mapper.h"
#include "platform/socket.h"

namespace nubrik::platform {

// MinGW's headers lack natupnp.h: the interfaces as hnetcfg.dll exports
// them, in their order. Only compiled calls through these tables work under
// wine (its object offers no scripting), which is all this file makes.
//
// They must not be in an anonymous namespace: the compiler would then know
// every class derived from them in the program, find none that implements
// a method, and take each call through them for one that cannot happen.
namespace nat {

const CLSID kUPnPNAT = {
    0xAE1E00AA, 0x3FD5, 0x403C, {0x8A, 0x27, 0x2B, 0xBD, 0xC3, 0x0C, 0xD0, 0xE1}};
const IID kIUPnPNAT = {
    0xB171C812, 0xCC76, 0x485A, {0x94, 0xD8, 0xB6, 0xB3, 0xA2, 0x79, 0x4E, 0x99}};

struct IStaticPortMapping : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_ExternalIPAddress(BSTR* address) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExternalPort(long* port) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_InternalPort(long* port) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Protocol(BSTR* protocol) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_InternalClient(BSTR* client) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Description(BSTR* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE EditInternalClient(BSTR client) = 0;
  virtual HRESULT STDMETHODCALLTYPE Enable(VARIANT_BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE EditDescription(BSTR description) = 0;
  virtual HRESULT STDMETHODCALLTYPE EditInternalPort(long port) = 0;
};

struct IStaticPortMappingCollection : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** enumerator) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Item(long externalPort, BSTR protocol,
                                             IStaticPortMapping** mapping) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Count(long* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove(long externalPort, BSTR protocol) = 0;
  virtual HRESULT STDMETHODCALLTYPE Add(long externalPort, BSTR protocol, long internalPort,
                                        BSTR internalClient, VARIANT_BOOL enabled, BSTR description,
                                        IStaticPortMapping** mapping) = 0;
};

struct IUPnPNAT : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE
  get_StaticPortMappingCollection(IStaticPortMappingCollection** collection) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DynamicPortMappingCollection(IUnknown** collection) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NATEventManager(IUnknown** manager) = 0;
};

// A router's UPnP error arrives as UPNP_E_ACTION_SPECIFIC_BASE plus its
// code less 600.
constexpr HRESULT kActionSpecificBase = static_cast<HRESULT>(0x80040300);
constexpr HRESULT kActionSpecificMax = static_cast<HRESULT>(0x800403FF);
constexpr int kConflictInMappingEntry = 718;
constexpr int kOnlyPermanentLeasesSupported = 725;

}  // namespace nat

namespace {

// Releases a COM interface at the end of its scope.
template <typename Interface>
class Held {
 public:
  Held() = default;
  ~Held() {
    if (pointer_) pointer_->Release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Interface** Out() { return &pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  Interface* pointer_ = nullptr;
};

// A BSTR made from ASCII text (addresses, "TCP", our description).
class Text {
 public:
  explicit Text(const std::string& ascii) {
    std::wstring wide(ascii.begin(), ascii.end());
    value_ = SysAllocString(wide.c_str());
  }
  Text() = default;
  ~Text() { SysFreeString(value_); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  BSTR* Out() { return &value_; }
  operator BSTR() const { return value_; }
  std::string Ascii() const {
    std::string ascii;
    if (value_) {
      for (const wchar_t* c = value_; *c; ++c) ascii += *c < 0x80 ? static_cast<char>(*c) : '?';
    }
    return ascii;
  }

 private:
  BSTR value_ = nullptr;
};

class Win32PortMapper final : public PortMapper {
 public:
  // A single-threaded apartment of this thread's own: the object is then
  // made in it and called directly. From a multithreaded one, COM would put
  // it in a host thread and hand back a proxy, for which wine's object has
  // no marshalling.
  Win32PortMapper() { comStarted_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
  ~Win32PortMapper() override {
    if (collection_) collection_->Release();
    if (nat_) nat_->Release();
    if (comStarted_) CoUninitialize();
  }

  // The object waits for the router's answers its own time; the caller
  // bounds what it waits for the result.
  std::optional<Router> FindRouter(int) override {
    if (FAILED(CoCreateInstance(nat::kUPnPNAT, nullptr, CLSCTX_INPROC_SERVER, nat::kIUPnPNAT,
                                reinterpret_cast<void**>(&nat_))) ||
        !nat_) {
      return std::nullopt;
    }
    // Without a router the collection comes back empty-handed.
    if (FAILED(nat_->get_StaticPortMappingCollection(&collection_)) || !collection_) {
      return std::nullopt;
    }
    Router router;
    router.Protocol = MappingProtocol::kUPnP;
    // The object says its address only with a mapping (and under wine not
    // even then); where mappings lead is this machine's address on the
    // default route, which goes through the router.
    router.InternalAddress = DefaultRouteIPv4Address();
    return router;
  }

  std::optional<ExistingMapping> MappingAt(std::uint16_t externalPort) override {
    Held<nat::IStaticPortMapping> mapping;
    if (!collection_ || FAILED(collection_->get_Item(externalPort, tcp_, mapping.Out())) ||
        !mapping) {
      return std::nullopt;
    }
    ExistingMapping existing;
    Text client, description;
    long internalPort = 0;
    mapping->get_InternalClient(client.Out());
    mapping->get_InternalPort(&internalPort);
    mapping->get_Description(description.Out());
    existing.InternalAddress = client.Ascii();
    existing.InternalPort = static_cast<std::uint16_t>(internalPort);
    existing.Description = description.Ascii();
    return existing;
  }

  MappingAnswer AddMapping(const MappingRequest& request) override {
    MappingAnswer answer;
    if (!collection_) return answer;
    Held<nat::IStaticPortMapping> mapping;
    const Text client(request.InternalAddress);
    const Text description(request.Description);
    const HRESULT result = collection_->Add(request.ExternalPort, tcp_, request.InternalPort,
                                            client, VARIANT_TRUE, description, mapping.Out());
    if (SUCCEEDED(result) && mapping) {
      answer.Status = MappingStatus::kMapped;
      answer.ExternalPort = request.ExternalPort;
      // Static mappings are permanent: nothing to renew.
      answer.LeaseSeconds = 0;
      Text external;
      if (SUCCEEDED(mapping->get_ExternalIPAddress(external.Out()))) {
        answer.ExternalAddress = external.Ascii();
      }
      return answer;
    }
    if (result >= nat::kActionSpecificBase && result <= nat::kActionSpecificMax) {
      const int code = 600 + static_cast<int>(result - nat::kActionSpecificBase);
      answer.Status = code == nat::kConflictInMappingEntry ? MappingStatus::kConflict
                      : code == nat::kOnlyPermanentLeasesSupported
                          ? MappingStatus::kOnlyPermanentLeases
                          : MappingStatus::kRefused;
      answer.Reason = "UPnP " + std::to_string(code);
      return answer;
    }
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(result));
    answer.Status = MappingStatus::kRefused;
    answer.Reason = std::string("HRESULT ") + code;
    return answer;
  }

  // The UPnP NAT object knows only AddPortMapping (IGDv1).
  MappingAnswer AddMappingAnyPort(const MappingRequest&) override {
    MappingAnswer answer;
    answer.Status = MappingStatus::kNotOffered;
    return answer;
  }

  bool RemoveMapping(const MappingRequest& made) override {
    return collection_ && SUCCEEDED(collection_->Remove(made.ExternalPort, tcp_));
  }

 private:
  bool comStarted_ = false;
  nat::IUPnPNAT* nat_ = nullptr;
  nat::IStaticPortMappingCollection* collection_ = nullptr;
  const Text tcp_{"TCP"};
};

}  // namespace

std::unique_ptr<PortMapper> MakeSystemPortMapper() { return std::make_unique<Win32PortMapper>(); }

}  // namespace nubrik::platform
