// Drives the program's windows from outside, for the end-to-end tests under
// wine: waits for a window, reads a message box, presses a button. Captions
// and texts arrive and leave in UTF-8; windows hold them in the ANSI code page.
//
//   gui_driver wait <timeout-ms> <class or *> <caption>   exit 0 once it is visible
//   gui_driver count <class or *> <caption>               prints the visible ones
//   gui_driver rect <class or *> <caption>                prints WxH+X+Y of its frame
//   gui_driver box-text <timeout-ms> <caption>            prints a message box's text
//   gui_driver box-ok <caption>                           presses the box's OK
//   gui_driver press <caption> <button text>              clicks a button of a window
//
// The status window, found by caption also while hidden in the tray:
//   gui_driver log <caption>        prints the log pane's text, one line each
//   gui_driver close <caption>      posts WM_CLOSE, as the title bar's button does
//   gui_driver minimize <caption>   its title bar's minimize button: exit 0 once
//                                   it is hidden and the taskbar button minimized
//   gui_driver restore <caption>    the taskbar button's restore command: exit 0
//                                   once it is visible and the button restored
//   gui_driver copy-all <caption>   chooses "copy all addresses" on the file list's menu
//   gui_driver transfers <caption>  prints the number of rows in the transfers list
//
//   gui_driver clipboard            prints the clipboard's text
#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Convert(const std::string& text, UINT from, UINT to) {
  if (text.empty()) return text;
  int wideLength =
      MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), wide.data(), wideLength);
  int length = WideCharToMultiByte(to, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(to, 0, wide.data(), wideLength, out.data(), length, nullptr, nullptr);
  return out;
}

std::string WindowText(HWND window) {
  char text[1024] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string ClassOf(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

struct Search {
  std::string windowClass;  // "*": any
  std::string caption;      // ANSI
  std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  if (!IsWindowVisible(window)) return TRUE;
  if (search->windowClass != "*" && ClassOf(window) != search->windowClass) return TRUE;
  if (WindowText(window) == search->caption) search->found.push_back(window);
  return TRUE;
}

std::vector<HWND> Find(const std::string& windowClass, const std::string& caption) {
  Search search{windowClass, caption, {}};
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitFor(const std::string& windowClass, const std::string& caption, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    std::vector<HWND> found = Find(windowClass, caption);
    if (!found.empty()) return found.front();
    if (GetTickCount() - start > timeoutMs) return nullptr;
    Sleep(100);
  }
}

struct ChildSearch {
  std::string text;
  HWND found = nullptr;
};

BOOL CALLBACK FindChild(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<ChildSearch*>(parameter);
  if (WindowText(window) == search->text) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// Every edit control of a window (the status window has one: the log).
BOOL CALLBACK CollectEdit(HWND window, LPARAM parameter) {
  if (lstrcmpiA(ClassOf(window).c_str(), "Edit") == 0) {
    reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
  }
  return TRUE;
}

void Print(const std::string& ansi) {
  std::string utf8 = Convert(ansi, CP_ACP, CP_UTF8) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written,
            nullptr);
}

}  // namespace

// Arguments reach a console program in the ANSI code page.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "wait") {
    return WaitFor(args[2], args[3], std::stoul(args[1])) ? 0 : 1;
  }
  if (args.size() == 3 && args[0] == "count") {
    Print(std::to_string(Find(args[1], args[2]).size()));
    return 0;
  }
  if (args.size() == 3 && args[0] == "rect") {
    HWND window = WaitFor(args[1], args[2], 0);
    if (!window) return 1;
    RECT frame;
    GetWindowRect(window, &frame);
    Print(std::to_string(frame.right - frame.left) + "x" +
          std::to_string(frame.bottom - frame.top) + "+" + std::to_string(frame.left) + "+" +
          std::to_string(frame.top));
    return 0;
  }
  if (args.size() == 3 && args[0] == "box-text") {
    HWND box = WaitFor("#32770", args[2], std::stoul(args[1]));
    if (!box) return 1;
    // The message box's text is its static control 0xFFFF.
    Print(WindowText(GetDlgItem(box, 0xFFFF)));
    return 0;
  }
  if (args.size() == 2 && args[0] == "box-ok") {
    HWND box = WaitFor("#32770", args[1], 0);
    if (!box) return 1;
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return 0;
  }
  if (args.size() == 3 && args[0] == "press") {
    HWND window = WaitFor("*", args[1], 0);
    if (!window) return 1;
    ChildSearch search{args[2]};
    EnumChildWindows(window, FindChild, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return 1;
    PostMessageA(search.found, BM_CLICK, 0, 0);
    return 0;
  }
  if (args.size() == 1 && args[0] == "clipboard") {
    if (!OpenClipboard(nullptr)) return 1;
    std::string text;
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
      if (const char* locked = static_cast<const char*>(GlobalLock(data))) {
        text = locked;
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
    Print(text);
    return 0;
  }
  if (args.size() == 2 &&
      (args[0] == "log" || args[0] == "close" || args[0] == "minimize" || args[0] == "restore" ||
       args[0] == "copy-all" || args[0] == "transfers")) {
    HWND form = FindWindowA("NubrikForm", args[1].c_str());
    if (!form) return 1;
    if (args[0] == "close") return PostMessageA(form, WM_CLOSE, 0, 0) ? 0 : 1;
    if (args[0] == "transfers") {
      // The count needs no memory in the other process, unlike a row's text.
      HWND list = FindWindowExA(form, nullptr, "SysListView32", nullptr);
      if (!list) return 1;
      Print(std::to_string(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)));
      return 0;
    }
    if (args[0] == "copy-all") {
      // The menu key on the list opens its menu; the item's access key
      // chooses "すべてのアドレスをコピー(&A)".
      HWND list = FindWindowExA(form, nullptr, "ListBox", nullptr);
      if (!list) return 1;
      PostMessageA(form, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), -1);
      HWND menu = WaitFor("#32768", "", 10000);
      if (!menu) return 1;
      PostMessageA(menu, WM_CHAR, 'a', 0);
      for (int i = 0; i < 100 && IsWindowVisible(menu); ++i) Sleep(100);
      return IsWindowVisible(menu) ? 1 : 0;
    }
    // The taskbar button belongs to the form's owner, the application window.
    HWND application = GetWindow(form, GW_OWNER);
    if (args[0] == "minimize") {
      SendMessageA(form, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      return !IsWindowVisible(form) && !IsIconic(form) && application && IsIconic(application) ? 0
                                                                                               : 1;
    }
    if (args[0] == "restore") {
      if (!application) return 1;
      SendMessageA(application, WM_SYSCOMMAND, SC_RESTORE, 0);
      return IsWindowVisible(form) && !IsIconic(form) && !IsIconic(application) ? 0 : 1;
    }
    std::vector<HWND> edits;
    EnumChildWindows(form, CollectEdit, reinterpret_cast<LPARAM>(&edits));
    if (edits.size() != 1) return 1;
    // WM_GETTEXT across processes: the system copies the text over.
    const LRESULT length = SendMessageA(edits[0], WM_GETTEXTLENGTH, 0, 0);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const LRESULT got =
        SendMessageA(edits[0], WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got));
    if (!text.empty()) Print(text);
    return 0;
  }
  std::fprintf(stderr, "usage: see the head of gui_driver.cpp\n");
  return 2;
}
