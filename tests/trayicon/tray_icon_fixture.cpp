/*
 * Turns colours into icons and icons back into colours, and runs the tray icon tests against a
 * shell that records requests. A request from the component ends in NotifyIcon, which stores it
 * with the icon's colour and returns the answer the test has set. SetUp puts the recorder in
 * place, and TearDown removes it after the owned components are gone, so their last requests are
 * still recorded.
 */
#include "tray_icon_fixture.h"

#include <algorithm>

#include "forms/application.h"

namespace nubrik::trayicon::testing {
namespace {
constexpr int kSide = 16;
}

COLORREF IconColour(HICON icon) {
  if (!icon) return CLR_INVALID;
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return CLR_INVALID;
  COLORREF colour = CLR_INVALID;
  if (info.hbmColor) {
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = kSide;
    // A negative height means rows run from the top down, so index 8 * 16 + 8 = 136 is row 8,
    // column 8.
    format.bmiHeader.biHeight = -kSide;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> pixels(kSide * kSide);
    HDC screen = GetDC(nullptr);
    if (GetDIBits(screen, info.hbmColor, 0, kSide, pixels.data(), &format, DIB_RGB_COLORS)) {
      DWORD pixel = pixels[(kSide / 2) * kSide + kSide / 2];
      // The pixel holds red in bits 16 to 23, while a COLORREF holds it in the lowest byte:
      // 0xFFFF0000 becomes RGB(255, 0, 0).
      colour = RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
    }
    ReleaseDC(nullptr, screen);
    // GetIconInfo creates new bitmaps that the caller must delete.
    DeleteObject(info.hbmColor);
  }
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return colour;
}

HICON MakeSolidIcon(COLORREF colour) {
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = kSide;
  format.bmiHeader.biHeight = -kSide;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP image = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  DWORD pixel =
      0xFF000000u | (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
  std::fill_n(static_cast<DWORD*>(bits), kSide * kSide, pixel);
  // One bit per pixel: 256 / 8 = 32 bytes.
  std::vector<BYTE> maskBits(kSide * kSide / 8, 0);  // all opaque
  HBITMAP mask = CreateBitmap(kSide, kSide, 1, 1, maskBits.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = image;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they can go.
  DeleteObject(image);
  DeleteObject(mask);
  return icon;
}

bool RecordingShell::NotifyIcon(DWORD command, const NotifyIconData& record) {
  // Recorded before the answer is asked for, so refused requests are listed too.
  requests.push_back({command, record, IconColour(record.hIcon)});
  return answer(command);
}

SHORT RecordingShell::KeyState(int virtualKey) {
  keysAsked.push_back(virtualKey);
  bool down = std::find(keysDown.begin(), keysDown.end(), virtualKey) != keysDown.end();
  // The high bit marks a key as down, as in GetKeyState.
  return static_cast<SHORT>(down ? 0x8000 : 0);
}

void TrayIconTest::SetUp() {
  // The application icon stands in for an empty Icon property.
  forms::Application.Initialize();
  savedTitle = forms::Application.Title();
  forms::Application.SetTitle(kTitle);
  SetTrayShellForTesting(&shell);
}

void TrayIconTest::TearDown() {
  // Owned instances go first, while the recording shell is still in force.
  while (!owner.Components().empty()) owner.Components().back()->Free();
  SetTrayShellForTesting(nullptr);
  forms::Application.SetTitle(savedTitle);
}

ProbedTrayIcon* TrayIconTest::NewTrayIcon() {
  auto* icon = new ProbedTrayIcon(&owner);
  // Drops whatever construction sent, so tests count from zero.
  shell.requests.clear();
  return icon;
}

void TrayIconTest::Notify(ProbedTrayIcon* icon, LPARAM mouseMessage) {
  // SendMessage returns only after the window has handled the message, so results can be checked
  // at once.
  SendMessageA(icon->NotifyRecord.hWnd, IconCallbackMessage, icon->NotifyRecord.uID, mouseMessage);
}

forms::TImageList* TrayIconTest::NewImageList(const std::vector<COLORREF>& colours) {
  auto* list = new forms::TImageList(&owner);
  for (COLORREF colour : colours) {
    forms::TIcon image;
    image.SetHandle(MakeSolidIcon(colour));
    list->AddIcon(image);
  }
  return list;
}

}  // namespace nubrik::trayicon::testing
