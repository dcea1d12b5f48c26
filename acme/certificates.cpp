/*
 * Turns an identifier into a signing request with a key of its own, and later reads the issued
 * certificate back against that key. MakeSigningRequest puts the extension from MakeSubjectAltName
 * into the request and returns the DER together with the private key's PEM. ReadIssuedChain takes
 * that PEM again and gives the dates and the issuer's name only if the certificate matches. The
 * OpenSSL objects are freed by hand, so each function runs to one common clean-up or frees on each
 * early return.
 */
#include "acme/certificates.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "acme/jose.h"

namespace nubrik::acme {
namespace {

// Gives the epoch when the time cannot be read. std::tm counts years from 1900 and months from 0,
// so 124 and 0 mean January 2024.
std::chrono::system_clock::time_point ToTimePoint(const ASN1_TIME* time) {
  std::tm parts{};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return {};
  // Civil date to days since the epoch, with no dependence on the local zone.
  const std::chrono::year_month_day date{
      std::chrono::year(parts.tm_year + 1900),
      std::chrono::month(static_cast<unsigned>(parts.tm_mon + 1)),
      std::chrono::day(static_cast<unsigned>(parts.tm_mday))};
  return std::chrono::sys_days(date) + std::chrono::hours(parts.tm_hour) +
         std::chrono::minutes(parts.tm_min) + std::chrono::seconds(parts.tm_sec);
}

std::string NameEntry(const X509_NAME* name, int nid) {
  // Starting from -1 searches from the first entry; if the name has several of this kind, the
  // first is taken.
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* text = nullptr;
  // Converts whatever string type the certificate uses and allocates `text`, which must be
  // released with OPENSSL_free.
  const int length = ASN1_STRING_to_UTF8(&text, data);
  if (length < 0) return {};
  std::string result(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  OPENSSL_free(text);
  return result;
}

}  // namespace

X509_EXTENSION* MakeSubjectAltName(const Identifier& identifier) {
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (name == nullptr) return nullptr;
  if (identifier.Type == Identifier::Kind::kIp) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(identifier.Value.c_str());
    if (address == nullptr) {
      GENERAL_NAME_free(name);
      return nullptr;
    }
    // From here `name` owns the address, so freeing `name` frees both.
    GENERAL_NAME_set0_value(name, GEN_IPADD, address);
  } else {
    ASN1_IA5STRING* host = ASN1_IA5STRING_new();
    if (host == nullptr || ASN1_STRING_set(host, identifier.Value.data(),
                                           static_cast<int>(identifier.Value.size())) != 1) {
      ASN1_IA5STRING_free(host);
      GENERAL_NAME_free(name);
      return nullptr;
    }
    GENERAL_NAME_set0_value(name, GEN_DNS, host);
  }
  GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
  // Until the push succeeds `name` is not part of the stack, so a failure has to free the two
  // separately.
  if (names == nullptr || sk_GENERAL_NAME_push(names, name) == 0) {
    GENERAL_NAME_free(name);
    sk_GENERAL_NAME_free(names);
    return nullptr;
  }
  X509_EXTENSION* extension = X509V3_EXT_i2d(NID_subject_alt_name, 0, names);
  // Frees the names inside as well; the extension holds its own encoded copy.
  GENERAL_NAMES_free(names);
  return extension;
}

std::optional<SigningRequest> MakeSigningRequest(const Identifier& identifier) {
  X509_EXTENSION* alternativeName = MakeSubjectAltName(identifier);
  if (alternativeName == nullptr) return std::nullopt;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509_REQ* request = X509_REQ_new();
  STACK_OF(X509_EXTENSION)* extensions = sk_X509_EXTENSION_new_null();
  std::optional<SigningRequest> made;
  // The push stands last in the chain, so `ok` is true exactly when the stack has taken over the
  // extension. Moving it earlier would break the ownership step below.
  bool ok = key != nullptr && request != nullptr && extensions != nullptr &&
            X509_REQ_set_version(request, 0) == 1 && X509_REQ_set_pubkey(request, key) == 1 &&
            sk_X509_EXTENSION_push(extensions, alternativeName) != 0;
  if (ok) {
    alternativeName = nullptr;  // the stack owns it now
  }
  if (ok && identifier.Type == Identifier::Kind::kDns) {
    X509_NAME* subject = X509_REQ_get_subject_name(request);
    ok = X509_NAME_add_entry_by_NID(
             subject, NID_commonName, MBSTRING_UTF8,
             reinterpret_cast<const unsigned char*>(identifier.Value.c_str()), -1, -1, 0) == 1;
  }
  ok = ok && X509_REQ_add_extensions(request, extensions) == 1 &&
       X509_REQ_sign(request, key, EVP_sha256()) > 0;
  if (ok) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_REQ(request, &der);
    // OpenSSL allocated `der`, as it was passed in as null; the bytes are copied before it is
    // freed.
    if (length > 0) {
      made = SigningRequest{
          std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)),
          PrivateKeyPem(key)};
      OPENSSL_free(der);
      if (made->KeyPem.empty()) made.reset();
    }
  }
  // Still set only if the push did not happen; otherwise the next line frees it through the stack.
  // These functions accept null, so one clean-up serves all outcomes.
  X509_EXTENSION_free(alternativeName);
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  X509_REQ_free(request);
  EVP_PKEY_free(key);
  return made;
}

std::optional<ChainFacts> ReadIssuedChain(const std::string& chainPem, const std::string& keyPem) {
  BIO* memory = BIO_new_mem_buf(chainPem.data(), static_cast<int>(chainPem.size()));
  // Reads just the first PEM certificate, which is the leaf; the rest of the chain is not
  // examined.
  X509* leaf = memory != nullptr ? PEM_read_bio_X509(memory, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(memory);
  EVP_PKEY* key = ReadP256Key(keyPem);
  std::optional<ChainFacts> facts;
  if (leaf != nullptr && key != nullptr && X509_check_private_key(leaf, key) == 1) {
    const X509_NAME* issuer = X509_get_issuer_name(leaf);
    std::string issuerName = NameEntry(issuer, NID_organizationName);
    if (issuerName.empty()) issuerName = NameEntry(issuer, NID_commonName);
    facts = ChainFacts{ToTimePoint(X509_get0_notBefore(leaf)),
                       ToTimePoint(X509_get0_notAfter(leaf)), issuerName};
  }
  EVP_PKEY_free(key);
  X509_free(leaf);
  return facts;
}

}  // namespace nubrik::acme
