// Answers each request that the server hands over: a published file, the
// index page for "/" when MakeIndex is on, the probe of a pending check from
// outside, 404 for everything else, and the access-log lines (of every
// request but that probe's). Behind a secret all of this but the probe lives
// under "/TOKEN", and every other request gets the 404 of a missing file.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "common/access_log.h"
#include "http/challenge_board.h"
#include "http/exchange.h"
#include "publication/publication.h"
#include "reach/reach_probe.h"

namespace nubrik {

class RequestHandler {
 public:
  // `probe`, when given, is the check from outside that may be pending.
  RequestHandler(const Publication& publication, AccessLog& log, const ReachProbe* probe = nullptr);

  // The run's token (common/secret_token.h); empty, as at first, for open
  // links. Set before the server starts; connection threads read it
  // without a lock.
  void SetSecret(std::string token) { secret_ = std::move(token); }

  // While the port answers HTTPS: the origin of the https:// links
  // ("https://HOST[:PORT]", read at each redirect, since the host in links
  // may change while serving). A plain request from the internet is then
  // answered 308 to the same path under it (https_redirect.h). Empty, as
  // at first: no redirect. Set before the server starts.
  // The origin may be empty while the certificate is still to come: no
  // redirect then.
  void SetHttpsOrigin(std::function<std::string()> origin) { httpsOrigin_ = std::move(origin); }

  // The answers to a certificate authority's plain-HTTP check
  // (GET /.well-known/acme-challenge/TOKEN), served before the secret, which
  // the CA does not know; a token not on the board gets 404. Set before the
  // server starts.
  void SetChallengeBoard(const http::ChallengeBoard* board) { challenges_ = board; }

  // OnCommandGet: runs on the connection's thread for GET, POST and HEAD.
  void IdHTTPServer1CommandGet(const http::RequestInfo& request, http::ResponseInfo& response);
  // OnDisconnect: runs on the connection's thread once it has closed.
  void IdHTTPServer1Disconnect(const http::ClosedConnection& connection);

 private:
  const Publication& publication_;
  AccessLog& log_;
  const ReachProbe* probe_;
  std::string secret_;
  std::function<std::string()> httpsOrigin_;
  const http::ChallengeBoard* challenges_ = nullptr;
};

// The path a listed key names: the key itself when it is a full path (a file
// on another drive or share than BaseFolder), else BaseFolder followed by it
// with its "." and ".." steps folded as text, so that it names the file that
// was published even when BaseFolder is reached through a folder link.
std::string PathOfKey(const std::string& baseFolder, const std::string& key);

}  // namespace nubrik
