#include "http/connection.h"
#include "http/http_server.h"
#include "http/response_writer.h"

namespace nubrik::http {
namespace {

// The 500 answer's text for a file that cannot be opened. UTF-8 here, the
// system's code page on POSIX; a Windows build gives it in the ANSI code page.
std::string FileOpenMessage(const std::string& path) {
  return "ファイル " + path + " は開けません";
}

}  // namespace

void ResponseInfo::SetStatusCode(int code) {
  statusCode_ = code;
  reasonText_ = ReasonTextFor(code);
}

void ResponseInfo::SendFile(const std::string& path) {
  std::unique_ptr<platform::InputFile> file = platform::Files().OpenForReading(path);
  if (!file) throw FileOpenError(FileOpenMessage(path));
  const std::uint64_t size = file->Size();
  ContentLength = static_cast<std::int64_t>(size);
  connection_.SendHeader(*this, size > 0);
  connection_.SendFileBody(*file, size);
}

}  // namespace nubrik::http
