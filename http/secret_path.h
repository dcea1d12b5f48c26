// Request paths behind a secret: the first segment must be the run's token
// ("/TOKEN/key", "/TOKEN/" for the index); what follows it is routed as the
// whole path is when there is no secret.
#pragma once

#include <string>
#include <string_view>

namespace nubrik::http {

// How the log shows a token in a path: it is sent by everyone invited, and a
// log pane on a shared screen or a log file handed on must not give it away.
inline constexpr std::string_view kHiddenToken = "***";

struct SecretPath {
  // The path's first segment is the token (compared in constant time).
  bool TokenSent = false;
  // What may be answered: the whole path without a secret, what follows the
  // token (from its "/" on) when it was sent, nothing otherwise.
  bool Open = false;
  // The path to route when Open, and to log after "/***" when TokenSent; the
  // whole path otherwise.
  std::string_view Rest;
};

// `token` empty: no secret, every path is open.
SecretPath SplitAtSecret(std::string_view documentPath, std::string_view token);

// `shownPath` as the log shows it: every occurrence of `token` (compared
// exactly), wherever it stands, as kHiddenToken. A client may send the token
// anywhere ("/x/TOKEN/", "/TOKEN,/", a second time after "../"), and each
// of those lines would hand it on as surely as the routed one. `token`
// empty: the path as it is.
std::string WithTokenHidden(std::string_view shownPath, std::string_view token);

}  // namespace nubrik::http
