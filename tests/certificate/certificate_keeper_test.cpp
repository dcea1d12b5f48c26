#include "certificate/certificate_keeper.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <vector>

#include "support/eventually.h"
#include "support/temp_folder.h"

namespace nubrik {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kDirectory[] = "https://ca.example/dir";
const acme::Identifier kAddress{acme::Identifier::Kind::kIp, "203.0.113.7"};

// A CA that issues certificates of a chosen lifetime, each with its own
// chain text, or fails as scripted.
class ScriptedSource final : public CertificateSource {
 public:
  std::string Directory() const override { return kDirectory; }
  acme::OrderResult Obtain(const acme::Identifier& identifier,
                           const std::atomic<bool>* cancel) override {
    std::lock_guard<std::mutex> lock(mutex_);
    orders.push_back(identifier.Value);
    acme::OrderResult result;
    if (cancel && *cancel) {
      result.Failure = acme::OrderFailure::kCancelled;
      return result;
    }
    if (!failures.empty()) {
      result.Failure = failures.front();
      failures.pop_front();
      return result;
    }
    acme::IssuedCertificate issued;
    issued.NotBefore = std::chrono::system_clock::now();
    issued.NotAfter = issued.NotBefore + lifetime;
    issued.IssuerName = "Scripted CA";
    issued.ChainPem = "-----BEGIN CERTIFICATE-----\n" + std::to_string(orders.size()) +
                      "\n-----END CERTIFICATE-----\n";
    issued.KeyPem = "-----BEGIN PRIVATE KEY-----\nK\n-----END PRIVATE KEY-----\n";
    result.Certificate = issued;
    return result;
  }
  std::size_t OrderCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return orders.size();
  }

  std::chrono::system_clock::duration lifetime = std::chrono::hours(160);
  std::deque<acme::OrderFailure> failures;
  std::vector<std::string> orders;

 private:
  std::mutex mutex_;
};

// What the server was given, in order.
struct Installed {
  std::mutex mutex;
  std::vector<std::string> chains;
  bool accept = true;
  CertificateKeeper::Install Install() {
    return [this](const acme::IssuedCertificate& certificate) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!accept) return false;
      chains.push_back(certificate.ChainPem);
      return true;
    };
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return chains.size();
  }
};

TEST(CertificateKeeper, AStoredCertificateIsServedAgainWithoutAnOrder) {
  testing::TempFolder folder;
  const CertificateStore store(folder.At("nubrik.ini"));
  ScriptedSource source;
  Installed first;
  {
    CertificateKeeper keeper(source, store, first.Install());
    const CertificateKeeper::Outcome outcome = keeper.Obtain(kAddress);
    EXPECT_TRUE(outcome.Serving);
    EXPECT_TRUE(outcome.Ordered);
    EXPECT_EQ(outcome.Line.rfind("HTTPS: OK Scripted CA ", 0), 0u) << outcome.Line;
  }
  Installed second;
  CertificateKeeper keeper(source, store, second.Install());
  const CertificateKeeper::Outcome again = keeper.Obtain(kAddress);
  EXPECT_TRUE(again.Serving);
  EXPECT_FALSE(again.Ordered);
  EXPECT_EQ(source.OrderCount(), 1u);
  ASSERT_EQ(second.Count(), 1u);
  EXPECT_EQ(second.chains[0], first.chains[0]);
  // Another address is another certificate.
  EXPECT_TRUE(keeper.Obtain({acme::Identifier::Kind::kIp, "203.0.113.8"}).Ordered);
}

TEST(CertificateKeeper, AnExpiredOrUnloadableStoredCertificateIsOrderedAnew) {
  testing::TempFolder folder;
  const CertificateStore store(folder.At("nubrik.ini"));
  ScriptedSource source;
  source.lifetime = milliseconds(1);
  Installed installed;
  CertificateKeeper keeper(source, store, installed.Install());
  keeper.Obtain(kAddress);
  std::this_thread::sleep_for(milliseconds(5));
  source.lifetime = std::chrono::hours(1);
  EXPECT_TRUE(keeper.Obtain(kAddress).Ordered);
  // Valid, but the server does not take it (a file damaged on disk).
  installed.accept = false;
  const CertificateKeeper::Outcome unloadable = keeper.Obtain(kAddress);
  EXPECT_FALSE(unloadable.Serving);
  EXPECT_EQ(unloadable.Line.rfind("HTTPS: NG ", 0), 0u);
  EXPECT_EQ(source.OrderCount(), 3u);
}

TEST(CertificateKeeper, AFailedOrderIsSaidAndNothingIsServed) {
  testing::TempFolder folder;
  const CertificateStore store(folder.At("nubrik.ini"));
  ScriptedSource source;
  source.failures = {acme::OrderFailure::kRateLimited};
  Installed installed;
  CertificateKeeper keeper(source, store, installed.Install());
  const CertificateKeeper::Outcome outcome = keeper.Obtain(kAddress);
  EXPECT_FALSE(outcome.Serving);
  EXPECT_EQ(outcome.Line.rfind("HTTPS: NG 認証局の発行数の上限", 0), 0u) << outcome.Line;
  EXPECT_EQ(installed.Count(), 0u);
  EXPECT_FALSE(store.Certificate(kAddress));
}

TEST(CertificateKeeper, RenewsWhileServingAndHandsEachNewOneOver) {
  testing::TempFolder folder;
  const CertificateStore store(folder.At("nubrik.ini"));
  ScriptedSource source;
  source.lifetime = milliseconds(600);  // renewed 400 ms after its start
  Installed installed;
  std::mutex linesMutex;
  std::vector<std::string> lines;
  CertificateKeeper keeper(source, store, installed.Install());
  ASSERT_TRUE(keeper.Obtain(kAddress).Serving);
  source.lifetime = std::chrono::hours(1);
  keeper.StartRenewal([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.push_back(line);
  });
  ASSERT_TRUE(testing::Eventually([&] { return installed.Count() == 2; }));
  {
    std::lock_guard<std::mutex> lock(installed.mutex);
    EXPECT_NE(installed.chains[1], installed.chains[0]);
  }
  ASSERT_TRUE(testing::Eventually([&] {
    std::lock_guard<std::mutex> lock(linesMutex);
    return lines.size() == 1;
  }));
  EXPECT_EQ(lines[0].rfind("HTTPS: OK ", 0), 0u);
  // The renewed one is stored by the time it is told: the next start
  // serves it.
  const std::optional<KeptCertificate> stored = store.Certificate(kAddress);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Certificate.ChainPem, installed.chains[1]);
  keeper.Stop();
  EXPECT_EQ(source.OrderCount(), 2u);
}

TEST(CertificateKeeper, AFailedRenewalIsSaidAndTheOldCertificateServesOn) {
  testing::TempFolder folder;
  const CertificateStore store(folder.At("nubrik.ini"));
  ScriptedSource source;
  source.lifetime = milliseconds(300);
  Installed installed;
  std::mutex linesMutex;
  std::vector<std::string> lines;
  CertificateKeeper keeper(source, store, installed.Install());
  ASSERT_TRUE(keeper.Obtain(kAddress).Serving);
  source.failures = {acme::OrderFailure::kUnreachable};
  keeper.StartRenewal([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.push_back(line);
  });
  ASSERT_TRUE(testing::Eventually([&] {
    std::lock_guard<std::mutex> lock(linesMutex);
    return !lines.empty();
  }));
  EXPECT_EQ(lines[0], "HTTPS: NG 認証局に接続できません");
  EXPECT_EQ(installed.Count(), 1u);
  keeper.Stop();
}

TEST(CertificateKeeper, StopEndsTheWaitingThreadAtOnce) {
  testing::TempFolder folder;
  const CertificateStore store(folder.At("nubrik.ini"));
  ScriptedSource source;
  Installed installed;
  CertificateKeeper keeper(source, store, installed.Install());
  ASSERT_TRUE(keeper.Obtain(kAddress).Serving);
  keeper.StartRenewal(nullptr);
  keeper.Stop();
  EXPECT_EQ(source.OrderCount(), 1u);
}

}  // namespace
}  // namespace nubrik
