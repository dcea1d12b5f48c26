// Whether this run answers HTTPS: the certificate and key that the settings
// (or the command line) name, loaded before the server starts. A file that
// does not read, or a key that is not the certificate's, is said in one
// line, and the run serves plain HTTP as before.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "settings/server_settings.h"
#include "tls/tls_server.h"

namespace nubrik {

struct HttpsChoice {
  // Null: plain HTTP only.
  std::shared_ptr<const tls::ServerContext> Context;
  // What the user is told when a certificate was named but is not used.
  std::optional<std::string> Message;
};

// Nothing is loaded, and nothing said, without a CertificateFile or with
// HTTPS off. The key comes from KeyFile, else from the certificate's file.
HttpsChoice ChooseHttps(const ServerSettingsRecord& settings);

// The line for a certificate that is not used.
std::string CertificateFailureText(tls::LoadFailure failure, const std::string& certificateFile,
                                   const std::string& keyFile);

}  // namespace nubrik
