#include "http/connection.h"
#include "http/response_writer.h"
#include "platform/code_page.h"

namespace nubrik::http {
namespace {

// The 500 answer's text for a file that cannot be opened, in the code page
// of the path it names (the path's bytes stay as they are).
std::string FileOpenMessage(const std::string& path) {
  return platform::Utf8ToAnsi("ファイル ") + path + platform::Utf8ToAnsi(" は開けません");
}

}  // namespace

void ResponseInfo::SetStatusCode(int code) {
  statusCode_ = code;
  reasonText_ = ReasonTextFor(code);
}

std::unique_ptr<platform::InputFile> OpenFileForSending(const std::string& path) {
  std::unique_ptr<platform::InputFile> file = platform::Files().OpenForReading(path);
  if (!file) throw FileOpenError(FileOpenMessage(path));
  return file;
}

void ResponseInfo::SendFile(const std::string& path) { SendFile(*OpenFileForSending(path)); }

void ResponseInfo::SendFile(platform::InputFile& file) { SendFile(file, 0, file.Size()); }

void ResponseInfo::SendFile(platform::InputFile& file, std::uint64_t first, std::uint64_t count) {
  ContentLength = static_cast<std::int64_t>(count);
  const bool bodyFollows = count > 0 && !headOnly_;
  connection_.SendHeader(*this, bodyFollows);
  if (bodyFollows) connection_.SendFileBody(file, first, count, Key);
}

}  // namespace nubrik::http
