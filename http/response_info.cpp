#include "http/connection.h"
#include "http/response_writer.h"
#include "platform/code_page.h"

namespace nubrik::http {

std::string FileOpenMessage(const std::string& name) {
  return platform::Utf8ToAnsi("ファイル ") + name + platform::Utf8ToAnsi(" は開けません");
}

void ResponseInfo::SetStatusCode(int code) {
  statusCode_ = code;
  reasonText_ = ReasonTextFor(code);
}

void ResponseInfo::SendFile(platform::InputFile& file) { SendFile(file, 0, file.Size()); }

void ResponseInfo::SendFile(platform::InputFile& file, std::uint64_t first, std::uint64_t count) {
  ContentLength = static_cast<std::int64_t>(count);
  const bool bodyFollows = count > 0 && !headOnly_;
  // Decided before the header goes out: once it has, a refusal could only
  // cut the transfer.
  if (bodyFollows) connection_.EnsureBodyCanBeSent(count, true);
  connection_.SendHeader(*this, bodyFollows);
  if (bodyFollows) connection_.SendFileBody(file, first, count, Key);
}

}  // namespace nubrik::http
