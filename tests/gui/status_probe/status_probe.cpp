// Looks into a running status window from outside, for the end-to-end tests
// under wine. Captions and texts arrive and leave in UTF-8; windows hold them
// in the ANSI code page.
//
//   status_probe log <caption>     prints the log pane's text, one line each
//   status_probe close <caption>   posts WM_CLOSE, as the title bar's button does
//   status_probe minimize <caption> minimizes it, as the title bar's button does
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr char kFormClass[] = "NubrikForm";

std::string ToUtf8(const std::string& ansi) {
  if (ansi.empty()) return ansi;
  int wideLength =
      MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(),
                      wideLength);
  int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, out.data(), length, nullptr, nullptr);
  return out;
}

// Every edit control of the window (the status window has one: the log).
BOOL CALLBACK CollectEdit(HWND window, LPARAM parameter) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  if (lstrcmpiA(name, "Edit") == 0)
    reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: see the head of status_probe.cpp\n");
    return 2;
  }
  const std::string command = argv[1];
  HWND form = FindWindowA(kFormClass, argv[2]);
  if (!form) return 1;
  if (command == "close") {
    return PostMessageA(form, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  if (command == "minimize") {
    SendMessageA(form, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    return IsIconic(form) ? 0 : 1;
  }
  if (command == "log") {
    std::vector<HWND> edits;
    EnumChildWindows(form, CollectEdit, reinterpret_cast<LPARAM>(&edits));
    if (edits.size() != 1) return 1;
    // WM_GETTEXT across processes: the system copies the text over.
    const LRESULT length = SendMessageA(edits[0], WM_GETTEXTLENGTH, 0, 0);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const LRESULT got =
        SendMessageA(edits[0], WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got));
    std::string utf8 = ToUtf8(text);
    if (!utf8.empty()) utf8 += "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()),
              &written, nullptr);
    return 0;
  }
  return 2;
}
