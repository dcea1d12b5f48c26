#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>

#include "acme/acme_client.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"
#include "tls/client_trust.h"

namespace nubrik::acme {
namespace {

int CountCertificates(X509_STORE* store, X509* wanted, bool* found) {
  int count = 0;
  *found = false;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (certificate == nullptr) continue;
    ++count;
    if (X509_cmp(certificate, wanted) == 0) *found = true;
  }
  return count;
}

// OpenSSL's default paths read SSL_CERT_FILE in place of the system's
// bundle: a CA of one's own must come in addition, not instead.
TEST(ClientTrust, TheFileInSslCertFileAddsToTheSystemsRoots) {
  const auto own = MakeTlsAlpnCertificate({Identifier::Kind::kDns, "own-ca.test"}, "x.y");
  ASSERT_TRUE(own);
  nubrik::testing::TempFolder folder;
  const std::string path = folder.WriteFile("own.pem", own->CertificatePem);
  BIO* text = BIO_new_mem_buf(own->CertificatePem.data(), -1);
  X509* ownCertificate = PEM_read_bio_X509(text, nullptr, nullptr, nullptr);
  BIO_free(text);
  ASSERT_NE(ownCertificate, nullptr);

  int systemCount = 0;
  {
    nubrik::testing::ScopedEnvironment none(X509_get_default_cert_file_env(), nullptr);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    tls::TrustSystemRoots(context);
    bool found = false;
    systemCount = CountCertificates(SSL_CTX_get_cert_store(context), ownCertificate, &found);
    EXPECT_FALSE(found);
    SSL_CTX_free(context);
  }
  nubrik::testing::ScopedEnvironment extra(X509_get_default_cert_file_env(), path.c_str());
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  tls::TrustSystemRoots(context);
  bool found = false;
  const int count = CountCertificates(SSL_CTX_get_cert_store(context), ownCertificate, &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(count, systemCount + 1);
  SSL_CTX_free(context);
  X509_free(ownCertificate);
}

}  // namespace
}  // namespace nubrik::acme
