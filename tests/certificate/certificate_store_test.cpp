#include "certificate/certificate_store.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace nubrik {
namespace {

using std::chrono::seconds;

constexpr char kChain[] =
    "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"
    "-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----\n";
constexpr char kKey[] = "-----BEGIN PRIVATE KEY-----\nCCCC\n-----END PRIVATE KEY-----\n";

KeptCertificate Sample(acme::Identifier identifier) {
  KeptCertificate kept;
  kept.Identifier = std::move(identifier);
  kept.Directory = "https://ca.example/dir";
  kept.Certificate.ChainPem = kChain;
  kept.Certificate.KeyPem = kKey;
  kept.Certificate.IssuerName = "Pebble Intermediate CA 1a2b3c";
  kept.Certificate.NotBefore = SystemTime(seconds(1'800'000'000));
  kept.Certificate.NotAfter = SystemTime(seconds(1'800'576'000));
  return kept;
}

TEST(CertificateStore, TheFileReadsBackAsWritten) {
  for (const acme::Identifier& identifier :
       {acme::Identifier{acme::Identifier::Kind::kIp, "2001:db8::2"},
        acme::Identifier{acme::Identifier::Kind::kDns, "files.example.org"}}) {
    SCOPED_TRACE(identifier.Value);
    const KeptCertificate kept = Sample(identifier);
    const std::optional<KeptCertificate> read = ParseKeptCertificate(FormatKeptCertificate(kept));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Identifier.Type, kept.Identifier.Type);
    EXPECT_EQ(read->Identifier.Value, kept.Identifier.Value);
    EXPECT_EQ(read->Directory, kept.Directory);
    EXPECT_EQ(read->Certificate.IssuerName, kept.Certificate.IssuerName);
    EXPECT_EQ(read->Certificate.NotBefore, kept.Certificate.NotBefore);
    EXPECT_EQ(read->Certificate.NotAfter, kept.Certificate.NotAfter);
    EXPECT_EQ(read->Certificate.ChainPem, kChain);
    EXPECT_EQ(read->Certificate.KeyPem, kKey);
  }
}

TEST(CertificateStore, AFileThatIsNotOneOfOursIsNotUsed) {
  const std::string good = FormatKeptCertificate(Sample({acme::Identifier::Kind::kIp, "1.2.3.4"}));
  const auto without = [&good](const std::string& part) {
    std::string text = good;
    text.erase(text.find(part), part.size());
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"no key", without(kKey)},
      {"no certificate", without(kChain)},
      {"no end", without("NotAfter: 1800576000\n")},
      {"no identifier", without("Identifier: ip 1.2.3.4\n")},
      {"a time that is no number",
       [&good] {
         std::string text = good;
         text.replace(text.find("1800576000"), 10, "soon");
         return text;
       }()},
      {"an identifier of no known kind",
       [&good] {
         std::string text = good;
         text.replace(text.find("ip 1.2.3.4"), 2, "email");
         return text;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ParseKeptCertificate(c.text));
  }
}

TEST(CertificateStore, FilesLieBesideTheSettingsFileWithSafeNames) {
  const CertificateStore store("/home/u/.config/nubrik/nubrik.ini");
  EXPECT_EQ(store.AccountKeyPath(), "/home/u/.config/nubrik/nubrik.acme-account.pem");
  EXPECT_EQ(store.CertificatePath({acme::Identifier::Kind::kIp, "2001:db8::2"}),
            "/home/u/.config/nubrik/nubrik.certificate-2001-db8--2.pem");
  EXPECT_EQ(CertificateStore("/opt/my.app/nubrik").AccountKeyPath(),
            "/opt/my.app/nubrik.acme-account.pem");
}

TEST(CertificateStore, KeepsTheAccountKeyAndTheCertificate) {
  testing::TempFolder folder;
  const CertificateStore store(folder.At("nubrik.ini"));
  EXPECT_FALSE(store.AccountKeyPem());
  EXPECT_FALSE(store.Certificate({acme::Identifier::Kind::kIp, "1.2.3.4"}));
  ASSERT_TRUE(store.SaveAccountKey(kKey));
  EXPECT_EQ(store.AccountKeyPem(), std::string(kKey));
  const KeptCertificate kept = Sample({acme::Identifier::Kind::kIp, "1.2.3.4"});
  ASSERT_TRUE(store.SaveCertificate(kept));
  const std::optional<KeptCertificate> read = store.Certificate(kept.Identifier);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Certificate.KeyPem, kKey);
  EXPECT_FALSE(store.Certificate({acme::Identifier::Kind::kIp, "1.2.3.5"}));
}

}  // namespace
}  // namespace nubrik
