/*
 * Converts between UTF-8 and the ANSI code page by way of UTF-16, since Windows converts each code
 * page to and from wide text. Each step calls the API twice, first for the length and then to fill
 * a string of that size. Sizes are passed explicitly, so no terminator is counted.
 */
#include "forms/ansi_text.h"

#include <windows.h>

namespace nubrik::forms {
namespace {

std::wstring ToWide(std::string_view text, UINT codePage) {
  // The API treats a size of zero as an error, so empty text returns early.
  if (text.empty()) return {};
  int length =
      MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string FromWide(const std::wstring& wide, UINT codePage) {
  if (wide.empty()) return {};
  int length = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8) { return FromWide(ToWide(utf8, CP_UTF8), CP_ACP); }

std::string AnsiToUtf8(std::string_view ansi) { return FromWide(ToWide(ansi, CP_ACP), CP_UTF8); }

std::size_t LastCharOffset(std::string_view ansi) {
  // Scanning from the start is the only reliable way: a trail byte can look
  // like a lead byte or an ASCII character.
  std::size_t last = 0;
  for (std::size_t i = 0; i < ansi.size();) {
    last = i;
    // A lead byte at the very end has no partner and counts as one byte. For the Shift-JIS bytes
    // 41 83 5C the steps start at 0 and 1, so the result is 1.
    bool lead = IsDBCSLeadByte(static_cast<BYTE>(ansi[i])) && i + 1 < ansi.size();
    i += lead ? 2 : 1;
  }
  return last;
}

}  // namespace nubrik::forms
