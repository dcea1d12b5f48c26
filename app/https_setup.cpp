/*
 * Loads the named certificate and key into a TLS context or, when that fails, words the reason as
 * one line, so the result holds a context, a message or neither, but not both.
 */
#include "app/https_setup.h"

namespace nubrik {

namespace {
constexpr char kServedPlain[] = "。HTTPSなしで公開します";
}  // namespace

std::string CertificateFailureText(tls::LoadFailure failure, const std::string& certificateFile,
                                   const std::string& keyFile) {
  switch (failure) {
    case tls::LoadFailure::kCertificateUnreadable:
      return "証明書ファイル " + certificateFile + " を読めません" + kServedPlain;
    case tls::LoadFailure::kKeyUnreadable:
      return "鍵ファイル " + keyFile + " を読めません" + kServedPlain;
    case tls::LoadFailure::kKeyMismatch:
      return "鍵ファイル " + keyFile + " は証明書ファイル " + certificateFile +
             " の鍵ではありません" + kServedPlain;
    case tls::LoadFailure::kUnavailable:
    case tls::LoadFailure::kNone:
      break;
  }
  // Reached by the break for kUnavailable and kNone, so a load that gives neither a context nor a
  // reason still gets a line.
  return std::string("この版はまだHTTPSに対応していません") + kServedPlain;
}

HttpsChoice ChooseHttps(const ServerSettingsRecord& settings) {
  if (settings.HTTPS == false || settings.CertificateFile.empty()) return {};
  // One PEM file may hold both; a failure message then shows that file's name as the key file.
  const std::string& keyFile =
      settings.KeyFile.empty() ? settings.CertificateFile : settings.KeyFile;
  tls::LoadResult loaded = tls::LoadServerContext(settings.CertificateFile, keyFile);
  if (!loaded.Context) {
    return {nullptr, CertificateFailureText(loaded.Failure, settings.CertificateFile, keyFile)};
  }
  return {std::move(loaded.Context), std::nullopt};
}

}  // namespace nubrik
