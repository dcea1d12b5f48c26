/*
 * Puts a certificate into service, then keeps it renewed. Obtain works on the caller's thread and
 * tries the stored certificate before ordering; Run, on thread_, sleeps until the renewal time and
 * then orders. Both hold orderMutex_ for a whole order and take mutex_ inside it for identifier_
 * and current_, so mutex_ must be free before orderMutex_ is taken, or the two threads could
 * deadlock. changed_ wakes Run for a new certificate or for Stop.
 */
#include "certificate/certificate_keeper.h"

namespace nubrik {

CertificateKeeper::CertificateKeeper(CertificateSource& source, const CertificateStore& store,
                                     Install install)
    : source_(source), store_(store), install_(std::move(install)) {}

CertificateKeeper::~CertificateKeeper() { Stop(); }

bool CertificateKeeper::Keep(const acme::Identifier& identifier,
                             const acme::IssuedCertificate& certificate) {
  // Installed before it is recorded: one that does not load leaves identifier_ and current_ as
  // they were, so Run goes on renewing the certificate before it.
  if (!install_(certificate)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  identifier_ = identifier;
  current_ = certificate;
  changed_.notify_all();
  return true;
}

CertificateKeeper::Outcome CertificateKeeper::Obtain(const acme::Identifier& identifier) {
  std::lock_guard<std::mutex> order(orderMutex_);
  const std::string directory = source_.Directory();
  if (std::optional<KeptCertificate> stored = store_.Certificate(identifier)) {
    // A stored certificate that is valid but does not load falls through to a new order.
    if (ReusesStored(*stored, identifier, directory, std::chrono::system_clock::now()) &&
        Keep(identifier, stored->Certificate)) {
      return {true, HttpsOkLine(stored->Certificate), false};
    }
  }
  const acme::OrderResult result = source_.Obtain(identifier, &cancel_);
  if (!result.Certificate) return {false, HttpsFailureLine(result, identifier), true};
  if (!Keep(identifier, *result.Certificate)) {
    acme::OrderResult unusable;
    unusable.Detail = "受け取った証明書を読み込めません";
    return {false, HttpsFailureLine(unusable, identifier), true};
  }
  std::string line = HttpsOkLine(*result.Certificate);
  // Served all the same; the next start orders again.
  if (!store_.SaveCertificate({*result.Certificate, identifier, directory})) {
    line += " (保存できません: " + store_.CertificatePath(identifier) + ")";
  }
  return {true, line, true};
}

void CertificateKeeper::StartRenewal(Tell tell) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call, or one after Stop, does nothing and drops its `tell`. tell_ is set before the
  // thread exists, so Run reads it without the lock.
  if (thread_.joinable() || stopping_) return;
  tell_ = std::move(tell);
  thread_ = std::thread([this] { Run(); });
}

void CertificateKeeper::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    cancel_ = true;
    changed_.notify_all();
  }
  // Joined with mutex_ released, since Run needs it to leave its wait. After the join the thread
  // is no longer joinable, so the destructor may call Stop again.
  if (thread_.joinable()) thread_.join();
}

void CertificateKeeper::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<std::chrono::system_clock::time_point> retryAt;
  while (!stopping_) {
    if (!current_ || !identifier_) {
      changed_.wait(lock);
      continue;
    }
    const auto due = retryAt ? *retryAt : RenewalTime(*current_);
    if (std::chrono::system_clock::now() < due) {
      // Woken early by a new certificate (an address change): the wait
      // starts over with it.
      if (changed_.wait_until(lock, due) == std::cv_status::no_timeout) retryAt.reset();
      continue;
    }
    // Copies, because Obtain may replace both members while the lock is released for the order.
    const acme::Identifier identifier = *identifier_;
    const acme::IssuedCertificate old = *current_;
    lock.unlock();
    std::optional<std::string> line;
    {
      std::lock_guard<std::mutex> order(orderMutex_);
      const acme::OrderResult result = source_.Obtain(identifier, &cancel_);
      // The program is stopping: no line is told and no retry is set.
      if (result.Failure == acme::OrderFailure::kCancelled) {
        lock.lock();
        break;
      }
      if (result.Certificate && install_(*result.Certificate)) {
        store_.SaveCertificate({*result.Certificate, identifier, source_.Directory()});
        lock.lock();
        identifier_ = identifier;
        current_ = *result.Certificate;
        retryAt.reset();
        lock.unlock();
        line = HttpsOkLine(*result.Certificate);
      } else {
        // The old one serves on until its end; the next try comes sooner.
        const auto now = std::chrono::system_clock::now();
        lock.lock();
        retryAt = now + RetryDelay(old, now);
        lock.unlock();
        line = HttpsFailureLine(result, identifier);
      }
    }
    // Told with both mutexes released, so a slow callback holds up neither an order nor Stop's
    // flags.
    if (line && tell_) tell_(*line);
    lock.lock();
  }
}

}  // namespace nubrik
