/*
 * Checks the certificate and key that MakeTlsAlpnCertificate makes for an identifier and a key
 * authorization, by reading both PEM texts back through OpenSSL. One test puts IPv4, IPv6 and DNS
 * identifiers through the same checks: key match, signature, the critical digest extension and the
 * single subjectAltName. The other expects an empty result for an incomplete IP address.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "acme/acme_client.h"

namespace nubrik::acme {
namespace {

TEST(TlsAlpnCertificate, NamesTheIdentifierAndCarriesTheDigestCritically) {
  struct Case {
    Identifier id;
    std::string name;  // as OpenSSL prints the subjectAltName
  };
  const Case cases[] = {
      {{Identifier::Kind::kIp, "198.51.100.4"}, "IP Address:198.51.100.4"},
      {{Identifier::Kind::kIp, "2001:db8::7"}, "IP Address:2001:DB8:0:0:0:0:0:7"},
      {{Identifier::Kind::kDns, "files.example.org"}, "DNS:files.example.org"},
  };
  const std::string keyAuthorization = "evaGxfADs6pSRb2LAv9IZf17Dt3juxGJ-PCt92wr-oA.9jg46WB3rR_AHD";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(keyAuthorization.data()), keyAuthorization.size(),
         digest);
  // DER: OCTET STRING, 32 bytes, the digest.
  std::string expectedValue = std::string("\x04\x20", 2) +
                              std::string(reinterpret_cast<const char*>(digest), sizeof digest);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.Value);
    const auto made = MakeTlsAlpnCertificate(c.id, keyAuthorization);
    ASSERT_TRUE(made);
    // A length of -1 makes OpenSSL find the end with strlen, and the BIO reads the text in place,
    // so made has to outlive it.
    BIO* certificateText = BIO_new_mem_buf(made->CertificatePem.data(), -1);
    X509* certificate = PEM_read_bio_X509(certificateText, nullptr, nullptr, nullptr);
    BIO_free(certificateText);
    ASSERT_NE(certificate, nullptr);
    BIO* keyText = BIO_new_mem_buf(made->KeyPem.data(), -1);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr);
    BIO_free(keyText);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_check_private_key(certificate, key), 1);
    EXPECT_EQ(X509_verify(certificate, key), 1);  // self-signed

    // The 1 makes OBJ_txt2obj take the dotted form alone, so the lookup does not depend on a name
    // in OpenSSL's table.
    ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.5.5.7.1.31", 1);
    const int index = X509_get_ext_by_OBJ(certificate, oid, -1);
    ASSERT_GE(index, 0);
    X509_EXTENSION* extension = X509_get_ext(certificate, index);
    EXPECT_EQ(X509_EXTENSION_get_critical(extension), 1);
    // These are the bytes inside the extension's own OCTET STRING wrapper. They are DER again, so
    // 34 are expected: tag, length and 32 of digest.
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                          static_cast<std::size_t>(ASN1_STRING_length(value))),
              expectedValue);

    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
    BIO* printed = BIO_new(BIO_s_mem());
    GENERAL_NAME_print(printed, sk_GENERAL_NAME_value(names, 0));
    char* data = nullptr;
    const long size = BIO_get_mem_data(printed, &data);
    // data points into the BIO's buffer and has no terminator, so it is copied by size before
    // BIO_free.
    EXPECT_EQ(std::string(data, static_cast<std::size_t>(size)), c.name);
    BIO_free(printed);
    GENERAL_NAMES_free(names);
    ASN1_OBJECT_free(oid);
    EVP_PKEY_free(key);
    X509_free(certificate);
  }
}

TEST(TlsAlpnCertificate, NoCertificateForAnAddressThatDoesNotParse) {
  EXPECT_FALSE(MakeTlsAlpnCertificate({Identifier::Kind::kIp, "203.0.113"}, "a.b"));
}

}  // namespace
}  // namespace nubrik::acme
