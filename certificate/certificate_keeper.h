// The run's obtained certificate: the stored one when it still serves,
// else a new order; then a thread that renews it once a third of its
// lifetime is left and hands each new one to the server, which gives it to
// the connections that come after (no restart).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "certificate/certificate_source.h"
#include "certificate/certificate_store.h"
#include "certificate/https_rules.h"

namespace nubrik {

class CertificateKeeper {
 public:
  // Puts a certificate into service; false when it does not load.
  using Install = std::function<bool(const acme::IssuedCertificate& certificate)>;
  // Tells a line while serving (renewal outcomes).
  using Tell = std::function<void(const std::string& line)>;

  CertificateKeeper(CertificateSource& source, const CertificateStore& store, Install install);
  ~CertificateKeeper();
  CertificateKeeper(const CertificateKeeper&) = delete;
  CertificateKeeper& operator=(const CertificateKeeper&) = delete;

  struct Outcome {
    bool Serving = false;  // a certificate for the identifier is in service
    std::string Line;      // "HTTPS: OK ..." or "HTTPS: NG ..."
    bool Ordered = false;  // a new order was made (none: the stored one)
  };

  // The certificate for `identifier`: the stored one when it serves, else
  // one obtained now (and stored). On the caller's thread; the renewal
  // then follows this identifier.
  Outcome Obtain(const acme::Identifier& identifier);

  // Renews in the background until Stop.
  void StartRenewal(Tell tell);
  // Cancels an order under way and ends the thread.
  void Stop();

 private:
  void Run();
  bool Keep(const acme::Identifier& identifier, const acme::IssuedCertificate& certificate);

  CertificateSource& source_;
  const CertificateStore& store_;
  Install install_;
  Tell tell_;
  // One order at a time: the start-up's, an address change's, the renewal's.
  std::mutex orderMutex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<acme::Identifier> identifier_;
  std::optional<acme::IssuedCertificate> current_;
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

}  // namespace nubrik
