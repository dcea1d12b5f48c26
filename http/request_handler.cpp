#include "http/request_handler.h"

#include "http/browser_path.h"
#include "http/byte_range.h"
#include "http/file_validators.h"
#include "http/https_redirect.h"
#include "http/secret_path.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/text.h"
#include "settings/server_settings.h"

namespace nubrik {
namespace {

bool IsFullPath(const std::string& key) {
#ifdef _WIN32
  // A drive ("D:...") or a share ("\\server\...").
  bool drive = key.size() >= 2 && key[1] == ':' &&
               ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= 'a' && key[0] <= 'z'));
  return drive || key.starts_with("\\\\");
#else
  return key.starts_with("/");
#endif
}

// The request path as a key: without its first character, whatever that is,
// and with the key's separator in place of "/".
std::string KeyOf(const std::string& documentPath) {
  if (documentPath.empty()) return std::string();
  std::string key = documentPath.substr(1);
  if (platform::kPathSeparator != '/') {
    for (char& c : key) {
      if (c == '/') c = platform::kPathSeparator;
    }
  }
  return key;
}

// The whole file, or the part that "Range" asks for, with the validators
// that a client needs to resume a download that was cut off.
void AnswerWithFile(const http::RequestInfo& request, platform::InputFile& file,
                    http::ResponseInfo& response) {
  using Kind = http::RangeChoice::Kind;
  const std::uint64_t size = file.Size();
  const http::FileValidators validators = http::ValidatorsOf(size, file.Stamp());
  const http::RangeChoice choice =
      http::ChooseRange(request.Range, request.IfRange, size, validators);
  if (choice.kind == Kind::kUnsatisfiable) {
    // No body, so nothing to type either.
    response.SetStatusCode(416);
    response.ContentType.clear();
    response.ContentLength = 0;
    response.ContentRange = http::ContentRangeOf(choice, size);
    return;
  }
  response.ContentType = "application/octet-stream";
  response.AcceptRanges = "bytes";
  response.LastModified = validators.lastModified;
  response.ETag = validators.eTag;
  if (choice.kind == Kind::kWhole) {
    response.SetStatusCode(200);
    response.SendFile(file);
    return;
  }
  response.SetStatusCode(206);
  response.ContentRange = http::ContentRangeOf(choice, size);
  response.SendFile(file, choice.first, choice.last - choice.first + 1);
}

}  // namespace

std::string PathOfKey(const std::string& baseFolder, const std::string& key) {
  if (IsFullPath(key)) return key;
  // The ".." steps of a key are taken as text, as they were when the file was
  // published. Left to a POSIX system, ".." after a BaseFolder that is a link
  // would leave the link's target instead, and reach a file that was never
  // published.
  return platform::MakeAbsolutePath(baseFolder + key);
}

RequestHandler::RequestHandler(const Publication& publication, AccessLog& log,
                               const ReachProbe* probe)
    : publication_(publication), log_(log), probe_(probe) {}

void RequestHandler::IdHTTPServer1CommandGet(const http::RequestInfo& request,
                                             http::ResponseInfo& response) {
  // Only the pending check's own path, and only while it waits for the echo.
  // It comes before the secret, which the echo does not know, and gives
  // nothing but the text that the echo knows already. Its line would read
  // as a stranger probing the machine, where the check's own line tells what
  // happened: it is left out of the log, its disconnect too. Any other
  // request for that path (another nonce, another method, a nonce whose
  // check has ended) is logged as every request is, so nobody hides behind it.
  if (probe_ && request.Method == "GET") {
    if (std::optional<std::string> answer = probe_->AnswerFor(request.DocumentPath)) {
      response.Unlogged = true;
      response.SetStatusCode(200);
      response.ContentType = "text/plain";
      response.ContentLength = static_cast<std::int64_t>(answer->size());
      response.BodyText = std::move(*answer);
      return;
    }
  }
  if (challenges_ && request.Method == "GET") {
    if (std::optional<std::string> answer = challenges_->AnswerFor(request.DocumentPath)) {
      log_.HandOver(RequestLogLine(request.PeerAddress, request.Method, request.DocumentPath));
      response.SetStatusCode(200);
      response.ContentType = "text/plain";
      response.ContentLength = static_cast<std::int64_t>(answer->size());
      response.BodyText = std::move(*answer);
      return;
    }
  }
  const http::SecretPath secret = http::SplitAtSecret(request.DocumentPath, secret_);
  // Behind a secret, what follows the token is routed as a whole path is
  // without one.
  const std::string documentPath(secret.Rest);
  // A name sent by a browser (UTF-8) is logged as it reads in the code page.
  const std::optional<std::string> browserPath = http::BrowserPathInCodePage(documentPath);
  std::string shownPath = browserPath ? *browserPath : documentPath;
  if (secret.TokenSent) shownPath.insert(0, "/" + std::string(http::kHiddenToken));
  log_.HandOver(RequestLogLine(request.PeerAddress, request.Method,
                               http::WithTokenHidden(shownPath, secret_)));
  if (httpsOrigin_ && http::RedirectsToHttps(request)) {
    // The same for every path, so a stranger learns no more than over
    // HTTPS; the token, if sent, travels on under TLS.
    if (const std::string origin = httpsOrigin_(); !origin.empty()) {
      response.SetStatusCode(308);
      response.ContentType.clear();
      response.Location = http::HttpsLocation(origin, request.Target);
      return;
    }
  }
  if (!secret.Open) {
    // Whatever the method, the answer of a missing file: POST's plain 200
    // would tell a stranger that something is served here.
    response.SetStatusCode(404);
    return;
  }
  // POST keeps the server's untouched answer; HEAD gets GET's header, and
  // the server leaves out the body.
  if (request.Method != "GET" && request.Method != "HEAD") return;

  if (ServerSettings.MakeIndex && documentPath == "/") {
    std::shared_ptr<const std::string> page = publication_.IndexHtml();
    response.SetStatusCode(200);
    // The page holds the keys as bytes of the system's code page; without a
    // declared set browsers read it as windows-1252 and garble every
    // non-ASCII name.
    static const std::string kPageType = "text/html; charset=" + platform::AnsiCharsetName();
    response.ContentType = kPageType;
    response.ContentLength = static_cast<std::int64_t>(page->size());
    // The one shared page, not a copy: it is sent for as long as the
    // client takes to read it.
    response.BodyText = std::move(page);
    return;
  }

  std::string key = KeyOf(documentPath);
  std::optional<Publication::Match> match = publication_.LookUp(key);
  // Not listed as sent: a browser may have sent a listed name as UTF-8.
  if (!match && browserPath) {
    key = KeyOf(*browserPath);
    match = publication_.LookUp(key);
  }
  if (!match) {
    response.SetStatusCode(404);
    return;
  }
  // The list's own text, with its letter case, names the file; the client's
  // path is never joined to a folder.
  std::string path = PathOfKey(match->baseFolder, match->key);
  response.Key = std::move(match->key);
  // Opening first spares the usual case a separate look at the path; only a
  // failed open asks what is there: nothing or a folder is 404, a file that
  // cannot be opened is 500.
  std::unique_ptr<platform::InputFile> file = platform::Files().OpenForReading(path);
  if (!file) {
    if (platform::Files().Kind(path) != platform::PathKind::kFile) {
      response.SetStatusCode(404);
      return;
    }
    file = platform::Files().OpenForReading(path);
  }
  if (!file) {
    // The user is told where the file is; the client only what it asked
    // for, never the names of the user's folders.
    log_.HandOver(http::FileOpenMessage(path));
    response.ContentType = "application/octet-stream";
    throw http::FileOpenError(http::FileOpenMessage(key));
  }
  AnswerWithFile(request, *file, response);
}

void RequestHandler::IdHTTPServer1Disconnect(const http::ClosedConnection& connection) {
  if (connection.Unlogged) return;
  log_.HandOver(DisconnectLogLine(connection.PeerAddress));
}

}  // namespace nubrik
