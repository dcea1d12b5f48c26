#include <windows.h>

#include <string>

#include "platform/code_page.h"
#include "platform/text.h"

namespace nubrik::platform {
namespace {

// UTF-8 to UTF-16; false when `utf8` is not valid UTF-8.
bool ToWide(std::string_view utf8, std::wstring* wide) {
  wide->clear();
  if (utf8.empty()) return true;
  const int size = static_cast<int>(utf8.size());
  int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (needed <= 0) return false;
  wide->resize(static_cast<std::size_t>(needed));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide->data(),
                               needed) == needed;
}

// UTF-16 to the ANSI code page; `lossless` (when given) tells whether every
// character had a mapping of its own.
std::string ToAnsi(const std::wstring& wide, bool* lossless) {
  if (wide.empty()) {
    if (lossless != nullptr) *lossless = true;
    return std::string();
  }
  const int size = static_cast<int>(wide.size());
  // WC_NO_BEST_FIT_CHARS: a character without an exact mapping is not
  // replaced by a look-alike, it counts as lost.
  const DWORD flags = lossless != nullptr ? WC_NO_BEST_FIT_CHARS : 0;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultOut = lossless != nullptr ? &usedDefault : nullptr;
  int needed =
      ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, nullptr, usedDefaultOut);
  if (needed <= 0) {
    if (lossless != nullptr) *lossless = false;
    return std::string();
  }
  std::string ansi(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, ansi.data(), needed, nullptr,
                        usedDefaultOut);
  if (lossless != nullptr) *lossless = !usedDefault;
  return ansi;
}

}  // namespace

std::string AnsiToUtf8(std::string_view text) {
  if (text.empty() || ::GetACP() == CP_UTF8) return std::string(text);
  const int size = static_cast<int>(text.size());
  int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (needed <= 0) return std::string(text);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), needed);
  int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), needed, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string(text);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), needed, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::wstring wide;
  if (::GetACP() == CP_UTF8 || !ToWide(utf8, &wide)) return std::string(utf8);
  return ToAnsi(wide, nullptr);
}

bool Utf8ToAnsiExact(std::string_view utf8, std::string* ansi) {
  std::wstring wide;
  if (!ToWide(utf8, &wide)) return false;
  if (::GetACP() == CP_UTF8) {
    ansi->assign(utf8);
    return true;
  }
  bool lossless = false;
  std::string converted = ToAnsi(wide, &lossless);
  if (!lossless) return false;
  *ansi = std::move(converted);
  return true;
}

std::string AnsiCharsetName() {
  // Names as browsers know them (the WHATWG encoding labels); the other ANSI
  // code pages (874, 1250 to 1258) are known as "windows-" and the number.
  const UINT codePage = ::GetACP();
  switch (codePage) {
    case 932:
      return "Shift_JIS";
    case 936:
      return "GBK";
    case 949:
      return "EUC-KR";
    case 950:
      return "Big5";
    case CP_UTF8:
      return "utf-8";
    default:
      return "windows-" + std::to_string(codePage);
  }
}

}  // namespace nubrik::platform
