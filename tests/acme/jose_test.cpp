#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "acme/acme_client.h"
#include "acme/jose.h"

namespace nubrik::acme {
namespace {

TEST(Base64Url, EncodesWithoutPaddingAndDecodesBack) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {std::string("\xfb\xff\xbe", 3), "-_--"},
      {std::string("\0\x10\x83", 3), "ABCD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64UrlEncode(c.bytes), c.text);
    EXPECT_EQ(Base64UrlDecode(c.text), c.bytes);
  }
  for (const char* bad : {"Zg==", "Zm+v", "Zm/v", "Z", "a b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64UrlDecode(bad));
  }
}

TEST(JwkThumbprint, MatchesTheWorkedExampleOfItsDefinition) {
  const nlohmann::json jwk = {
      {"kty", "RSA"},
      {"n",
       "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_"
       "BJECPebWKRXjBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_"
       "FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-"
       "bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw"},
      {"e", "AQAB"},
      {"alg", "RS256"},
      {"kid", "2011-04-29"}};
  EXPECT_EQ(JwkThumbprint(jwk), "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
}

TEST(AccountKey, KeepsAP256KeyAsPkcs8AndRefusesOthers) {
  auto made = AccountKey::Generate();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Pem().rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  auto again = AccountKey::FromPem(made->Pem());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Pem(), made->Pem());
  auto signer = AccountSigner::FromPem(made->Pem());
  ASSERT_TRUE(signer);
  EXPECT_EQ(signer->Thumbprint(), JwkThumbprint(signer->Jwk()));
  EXPECT_EQ(signer->Jwk()["crv"], "P-256");

  const auto pemOf = [](EVP_PKEY* key) {
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(memory, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(memory);
    EVP_PKEY_free(key);
    return pem;
  };
  struct Case {
    const char* name;
    std::string pem;
  };
  const Case refused[] = {
      {"P-384", pemOf(EVP_EC_gen("P-384"))},
      {"Ed25519", pemOf(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))},
      {"no key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"},
      {"empty", ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(AccountKey::FromPem(c.pem));
  }
}

}  // namespace
}  // namespace nubrik::acme
