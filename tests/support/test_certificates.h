// Throwaway certificates made at test time with OpenSSL (POSIX tests only):
// a CA, a server certificate for 127.0.0.1 signed by it, and a client that
// trusts that CA alone. No key is ever committed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/temp_folder.h"

namespace nubrik::testing {

inline std::string PemOf(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

inline std::string PemOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

inline void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `key`, named `commonName`, signed by `issuerKey` as
// `issuer` (itself when null).
inline X509* MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer,
                             EVP_PKEY* issuerKey, bool authority, long serial) {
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
  if (authority) {
    AddExtension(certificate, issuer ? issuer : certificate, NID_basic_constraints,
                 "critical,CA:TRUE");
    AddExtension(certificate, issuer ? issuer : certificate, NID_key_usage,
                 "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(certificate, issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExtension(certificate, issuer, NID_ext_key_usage, "serverAuth");
  }
  X509_sign(certificate, issuerKey ? issuerKey : key, EVP_sha256());
  return certificate;
}

// The files of one run: the server's certificate with the CA after it, its
// key, a key of the same type that belongs to no certificate, and the CA.
struct TestCertificates {
  std::string certificateFile;
  std::string keyFile;
  std::string otherKeyFile;
  std::string authorityFile;
};

inline TestCertificates MakeTestCertificates(const TempFolder& folder) {
  EVP_PKEY* authorityKey = EVP_EC_gen("P-256");
  EVP_PKEY* serverKey = EVP_EC_gen("P-256");
  EVP_PKEY* otherKey = EVP_EC_gen("P-256");
  X509* authority = MakeCertificate(authorityKey, "Nubrik test CA", nullptr, nullptr, true, 1);
  X509* server = MakeCertificate(serverKey, "127.0.0.1", authority, authorityKey, false, 2);
  TestCertificates files;
  files.certificateFile = folder.WriteFile("tls/cert.pem", PemOf(server) + PemOf(authority));
  files.keyFile = folder.WriteFile("tls/key.pem", PemOf(serverKey));
  files.otherKeyFile = folder.WriteFile("tls/other-key.pem", PemOf(otherKey));
  files.authorityFile = folder.WriteFile("tls/ca.pem", PemOf(authority));
  X509_free(server);
  X509_free(authority);
  EVP_PKEY_free(otherKey);
  EVP_PKEY_free(serverKey);
  EVP_PKEY_free(authorityKey);
  return files;
}

struct TlsClientOptions {
  int minVersion = TLS1_2_VERSION;
  int maxVersion = TLS1_3_VERSION;
  // Offered protocols in ALPN's wire form; empty: no ALPN.
  std::string alpn = std::string("\x08http/1.1", 9);
  // TLS 1.2's ciphers to offer; empty: OpenSSL's own.
  std::string ciphers;
  // How long each read and write waits.
  int timeoutSeconds = 10;
};

struct TlsExchange {
  bool handshake = false;  // the handshake succeeded and the server was verified
  std::string version;
  std::string alpn;
  std::string cipher;
  std::string answer;  // everything read until the server's end
};

// Connects to 127.0.0.1:`port`, verifies the server against the test CA,
// sends `request` and reads to the end.
inline TlsExchange TlsFetch(std::uint16_t port, const std::string& authorityFile,
                            const std::string& request, const TlsClientOptions& options = {}) {
  TlsExchange exchange;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  // Low enough that the client itself offers what the server must refuse.
  SSL_CTX_set_security_level(context, 0);
  SSL_CTX_set_min_proto_version(context, options.minVersion);
  SSL_CTX_set_max_proto_version(context, options.maxVersion);
  if (!options.ciphers.empty()) SSL_CTX_set_cipher_list(context, options.ciphers.c_str());
  SSL_CTX_load_verify_locations(context, authorityFile.c_str(), nullptr);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval wait{options.timeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SSL* ssl = SSL_new(context);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    SSL_set_fd(ssl, fd);
    SSL_set1_host(ssl, "127.0.0.1");
    if (!options.alpn.empty()) {
      SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(options.alpn.data()),
                          static_cast<unsigned int>(options.alpn.size()));
    }
    if (SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK) {
      exchange.handshake = true;
      exchange.version = SSL_get_version(ssl);
      exchange.cipher = SSL_get_cipher_name(ssl);
      const unsigned char* chosen = nullptr;
      unsigned int length = 0;
      SSL_get0_alpn_selected(ssl, &chosen, &length);
      exchange.alpn.assign(reinterpret_cast<const char*>(chosen), chosen ? length : 0);
      if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0 || request.empty()) {
        char buffer[16384];
        for (int got; (got = SSL_read(ssl, buffer, sizeof buffer)) > 0;) {
          exchange.answer.append(buffer, static_cast<std::size_t>(got));
        }
      }
    }
  }
  ERR_clear_error();
  SSL_free(ssl);
  ::close(fd);
  SSL_CTX_free(context);
  return exchange;
}

}  // namespace nubrik::testing
