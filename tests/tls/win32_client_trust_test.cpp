// The roots that the Windows program's TLS clients trust: the system's ROOT
// store, loaded into OpenSSL, and the certificates of the file SSL_CERT_FILE
// names. Each case verifies a certificate against a context that
// TrustSystemRoots has filled, as a client's handshake would.
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <optional>
#include <string>

#include "support/scoped_environment.h"
#include "support/temp_folder.h"
#include "tls/client_trust.h"

namespace nubrik::tls {
namespace {

using testing::ScopedEnvironment;
using testing::TempFolder;

std::string PemOf(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A CA's certificate (self-signed when `issuer` is null) or a server's.
X509* MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                      bool authority, long serial) {
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : certificate;
  if (authority) {
    AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(certificate, signer, NID_subject_alt_name, "IP:127.0.0.1");
    AddExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
  }
  X509_sign(certificate, issuerKey ? issuerKey : key, EVP_sha256());
  return certificate;
}

// Whether `certificate` verifies against the roots of a client context that
// TrustSystemRoots has filled (or, with `trust` false, of a bare one).
bool Verifies(X509* certificate, bool trust = true) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (trust) TrustSystemRoots(context);
  X509_STORE_CTX* verification = X509_STORE_CTX_new();
  X509_STORE_CTX_init(verification, SSL_CTX_get_cert_store(context), certificate, nullptr);
  const bool verified = X509_verify_cert(verification) == 1;
  X509_STORE_CTX_free(verification);
  SSL_CTX_free(context);
  return verified;
}

// A server's certificate signed by a test CA, the CA in root.pem, and another
// CA that signed nothing of it in other.pem.
class ClientTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rootKey_ = EVP_EC_gen("P-256");
    otherKey_ = EVP_EC_gen("P-256");
    serverKey_ = EVP_EC_gen("P-256");
    root_ = MakeCertificate(rootKey_, "Nubrik test root", nullptr, nullptr, true, 1);
    other_ = MakeCertificate(otherKey_, "Nubrik other root", nullptr, nullptr, true, 2);
    server_ = MakeCertificate(serverKey_, "127.0.0.1", root_, rootKey_, false, 3);
    rootFile_ = folder_.WriteFile("root.pem", PemOf(root_));
    otherFile_ = folder_.WriteFile("other.pem", PemOf(other_));
    bundleFile_ = folder_.WriteFile("bundle.pem", PemOf(other_) + PemOf(root_));
  }
  void TearDown() override {
    X509_free(server_);
    X509_free(other_);
    X509_free(root_);
    EVP_PKEY_free(serverKey_);
    EVP_PKEY_free(otherKey_);
    EVP_PKEY_free(rootKey_);
  }

  TempFolder folder_;
  EVP_PKEY* rootKey_ = nullptr;
  EVP_PKEY* otherKey_ = nullptr;
  EVP_PKEY* serverKey_ = nullptr;
  X509* root_ = nullptr;
  X509* other_ = nullptr;
  X509* server_ = nullptr;
  std::string rootFile_;
  std::string otherFile_;
  std::string bundleFile_;
};

TEST_F(ClientTrustTest, TheFileThatSslCertFileNamesAddsItsRoots) {
  struct Case {
    const char* name;
    std::optional<std::string> certFile;  // none: SSL_CERT_FILE unset
    bool verifies;
  };
  const Case cases[] = {
      {"unset: the test CA is no system root", std::nullopt, false},
      {"empty: as unset", std::string(), false},
      {"the test CA's file", rootFile_, true},
      {"a bundle with the test CA second: every certificate counts", bundleFile_, true},
      {"another CA only", otherFile_, false},
      {"a file that does not exist", folder_.At("missing.pem"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment certFile("SSL_CERT_FILE", c.certFile ? c.certFile->c_str() : nullptr);
    EXPECT_EQ(Verifies(server_), c.verifies);
  }
}

TEST(ClientTrustSystemTest, TheSystemsRootsAreTrusted) {
  ScopedEnvironment certFile("SSL_CERT_FILE", nullptr);
  // A root of the system's store that is valid now: it verifies as itself
  // once TrustSystemRoots has loaded the store, and not in a bare context.
  HCERTSTORE system = ::CertOpenSystemStoreW(0, L"ROOT");
  ASSERT_NE(system, nullptr);
  X509* root = nullptr;
  const CERT_CONTEXT* entry = nullptr;
  while (root == nullptr && (entry = ::CertEnumCertificatesInStore(system, entry)) != nullptr) {
    const unsigned char* der = entry->pbCertEncoded;
    X509* candidate = d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded));
    if (candidate == nullptr) continue;
    const bool current = X509_cmp_current_time(X509_get0_notBefore(candidate)) < 0 &&
                         X509_cmp_current_time(X509_get0_notAfter(candidate)) > 0;
    if (current && X509_check_issued(candidate, candidate) == X509_V_OK) {
      root = candidate;
    } else {
      X509_free(candidate);
    }
  }
  if (entry != nullptr) ::CertFreeCertificateContext(entry);
  ::CertCloseStore(system, 0);
  if (root == nullptr) GTEST_SKIP() << "the system's ROOT store holds no valid self-signed root";
  EXPECT_TRUE(Verifies(root));
  EXPECT_FALSE(Verifies(root, false));
  X509_free(root);
}

}  // namespace
}  // namespace nubrik::tls
