/*
 * Turns a P-256 key and JSON values into the signed messages ACME expects. A PEM text is read into
 * a key, whose public coordinates become the JWK and, hashed, the thumbprint; both are computed
 * once, when the signer is made. Signing encodes header and payload as base64url, signs the joined
 * text and converts OpenSSL's DER signature to the fixed-width form. Failures travel as empty
 * strings, null pointers or nullopt, so callers have to test each result.
 */
#include "acme/jose.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <array>
#include <vector>

namespace nubrik::acme {
namespace {

// A character's position is its 6-bit value; AlphabetIndex is the inverse and has to change along
// with it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// P-256's coordinates and signature halves are 32 bytes each.
constexpr int kCoordinateBytes = 32;

// Gives -1 for anything outside the alphabet, including '=', and the '+' and '/' of plain base64.
int AlphabetIndex(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// The result is the 32 raw digest bytes in a string, not hex; it may contain zero bytes.
std::string Sha256(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Reads one public coordinate as exactly 32 big-endian bytes, or empty on failure.
std::string Coordinate(EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) return {};
  std::string bytes(kCoordinateBytes, '\0');
  // Pads with zeros on the left: a number that fits 31 bytes gets one leading zero. An unpadded
  // one would give another JWK and so another thumbprint.
  const int written =
      BN_bn2binpad(number, reinterpret_cast<unsigned char*>(bytes.data()), kCoordinateBytes);
  BN_free(number);
  return written == kCoordinateBytes ? bytes : std::string();
}

// ES256 wants r and s side by side, each 32 bytes; OpenSSL gives DER.
std::string RawSignature(const std::string& der) {
  // d2i_ECDSA_SIG moves the pointer it is given, hence a separate cursor. An empty `der`, as Sign
  // passes after a failure, does not parse and gives an empty result.
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
  if (signature == nullptr) return {};
  std::string raw(2 * kCoordinateBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // DER integers vary in length: leading zeros are dropped, and a zero byte is added when the top
  // bit is set. So r and s are padded as numbers instead of being cut out of the DER. Both still
  // belong to `signature`.
  const bool ok =
      BN_bn2binpad(ECDSA_SIG_get0_r(signature), out, kCoordinateBytes) == kCoordinateBytes &&
      BN_bn2binpad(ECDSA_SIG_get0_s(signature), out + kCoordinateBytes, kCoordinateBytes) ==
          kCoordinateBytes;
  ECDSA_SIG_free(signature);
  return ok ? raw : std::string();
}

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  std::string text;
  // The exact length without padding, 4n/3 rounded up: 1 byte gives 2 characters, 2 give 3, 3 give
  // 4.
  text.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char matter: where char is signed, a byte from 0x80 up would otherwise
    // spread ones over the whole block.
    const unsigned block = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
    text += kAlphabet[(block >> 18) & 63];
    text += kAlphabet[(block >> 12) & 63];
    text += kAlphabet[(block >> 6) & 63];
    text += kAlphabet[block & 63];
  }
  const std::size_t left = bytes.size() - i;
  // One byte left gives two characters, two give three, with the missing low bits as zeros: "M"
  // becomes "TQ" and "Ma" becomes "TWE".
  if (left > 0) {
    unsigned block = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) block |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text += kAlphabet[(block >> 18) & 63];
    text += kAlphabet[(block >> 12) & 63];
    if (left == 2) text += kAlphabet[(block >> 6) & 63];
  }
  return text;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  // A single character over a multiple of four holds only 6 bits, too few for a byte, so no
  // encoder produces that length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  unsigned block = 0;
  int bits = 0;
  for (char c : text) {
    const int value = AlphabetIndex(c);
    if (value < 0) return std::nullopt;
    // Old bits fall off the top of the unsigned `block` harmlessly, as at most 12 low bits are in
    // use. For "TQ", 19 and 16 make 0x4D0; shifted right by the 4 spare bits that is 0x4D, "M".
    block = (block << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((block >> bits) & 0xFF);
    }
  }
  return bytes;
}

// Checks the characters only, not the length: "A" passes here, though Base64UrlDecode refuses it.
bool IsBase64UrlText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (AlphabetIndex(c) < 0) return false;
  }
  return true;
}

std::string JwkThumbprint(const nlohmann::json& jwk) {
  // Members are tested before they are read, because operator[] on a const json has no defined
  // result for an absent key.
  if (!jwk.is_object() || !jwk.contains("kty")) return {};
  static const std::vector<const char*> kEcMembers = {"crv", "kty", "x", "y"};
  static const std::vector<const char*> kRsaMembers = {"e", "kty", "n"};
  const auto& type = jwk["kty"];
  const std::vector<const char*>* members = nullptr;
  if (type == "EC") {
    members = &kEcMembers;
  } else if (type == "RSA") {
    members = &kRsaMembers;
  } else {
    return {};
  }
  // nlohmann's objects keep their members sorted, and dump() writes no blanks.
  nlohmann::json required = nlohmann::json::object();
  // Only the required members are copied, so extras such as "alg" or "kid" do not change the
  // thumbprint. A missing or non-string member gives an empty result.
  for (const char* member : *members) {
    if (!jwk.contains(member) || !jwk[member].is_string()) return {};
    required[member] = jwk[member];
  }
  return Base64UrlEncode(Sha256(required.dump()));
}

std::string PrivateKeyPem(EVP_PKEY* key) {
  std::string pem;
  BIO* memory = BIO_new(BIO_s_mem());
  if (memory != nullptr &&
      PEM_write_bio_PrivateKey(memory, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    // `data` points into the BIO's own memory, so the text must be copied before BIO_free.
    const long size = BIO_get_mem_data(memory, &data);
    pem.assign(data, static_cast<std::size_t>(size));
  }
  BIO_free(memory);
  return pem;
}

std::string GenerateP256KeyPem() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) return {};
  std::string pem = PrivateKeyPem(key);
  EVP_PKEY_free(key);
  return pem;
}

// Reads any private key and then narrows it down; a key of another kind or curve is freed here, so
// the caller only ever owns a P-256 one.
EVP_PKEY* ReadP256Key(const std::string& pem) {
  BIO* memory = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (memory == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(memory, nullptr, nullptr, nullptr);
  BIO_free(memory);
  if (key == nullptr) return nullptr;
  char group[32] = {};
  // The type is tested first, since only then is there a curve to ask for. OpenSSL reports P-256
  // under the name "prime256v1".
  if (!EVP_PKEY_is_a(key, "EC") ||
      EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     nullptr) != 1 ||
      std::string_view(group) != "prime256v1") {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

std::unique_ptr<AccountSigner> AccountSigner::FromPem(const std::string& pem) {
  EVP_PKEY* key = ReadP256Key(pem);
  if (key == nullptr) return nullptr;
  std::unique_ptr<AccountSigner> signer(new AccountSigner(key));
  // An empty thumbprint is how the constructor signals that it could not read the coordinates. The
  // signer already owns the key, so its destructor frees it on this path.
  if (signer->thumbprint_.empty()) return nullptr;
  return signer;
}

// Takes ownership of `key`, which the destructor frees.
AccountSigner::AccountSigner(EVP_PKEY* key) : key_(key) {
  const std::string x = Coordinate(key_, OSSL_PKEY_PARAM_EC_PUB_X);
  const std::string y = Coordinate(key_, OSSL_PKEY_PARAM_EC_PUB_Y);
  if (x.empty() || y.empty()) return;
  jwk_ = {{"crv", "P-256"}, {"kty", "EC"}, {"x", Base64UrlEncode(x)}, {"y", Base64UrlEncode(y)}};
  thumbprint_ = JwkThumbprint(jwk_);
}

AccountSigner::~AccountSigner() { EVP_PKEY_free(key_); }

nlohmann::json AccountSigner::Jwk() const { return jwk_; }

// Builds and signs one request; empty when signing fails. The nonce is part of the signed header,
// so a request with a new nonce has to be signed again.
std::string AccountSigner::Sign(const std::string& url, const std::string& nonce,
                                const std::string& kid,
                                const std::optional<nlohmann::json>& payload) const {
  nlohmann::json header = {{"alg", "ES256"}, {"nonce", nonce}, {"url", url}};
  if (kid.empty()) {
    header["jwk"] = jwk_;
  } else {
    header["kid"] = kid;
  }
  const std::string protectedPart = Base64UrlEncode(header.dump());
  // No payload and an empty object differ: the first gives "", so the signing input ends in the
  // dot, while `{}` gives "e30".
  const std::string payloadPart = payload ? Base64UrlEncode(payload->dump()) : std::string();
  const std::string signingInput = protectedPart + "." + payloadPart;

  std::string der;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::size_t length = 0;
  // The first EVP_DigestSign, without a buffer, only asks for the largest size, up to 72 bytes for
  // P-256; the second signs and sets the real length, to which `der` is then cut.
  if (context != nullptr &&
      EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
      EVP_DigestSign(context, nullptr, &length,
                     reinterpret_cast<const unsigned char*>(signingInput.data()),
                     signingInput.size()) == 1) {
    der.resize(length);
    if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(der.data()), &length,
                       reinterpret_cast<const unsigned char*>(signingInput.data()),
                       signingInput.size()) == 1) {
      der.resize(length);
    } else {
      der.clear();
    }
  }
  EVP_MD_CTX_free(context);
  const std::string raw = RawSignature(der);
  if (raw.empty()) return {};
  // Carries the very strings that were signed; serializing the header or payload again could
  // change bytes and break the signature.
  nlohmann::json jws = {
      {"protected", protectedPart}, {"payload", payloadPart}, {"signature", Base64UrlEncode(raw)}};
  return jws.dump();
}

}  // namespace nubrik::acme
