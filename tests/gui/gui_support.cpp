/*
 * Measures a control's text and client area for the window tests, and registers the environment
 * that sets the title and starts the application once, before the first test.
 */
#include "gui_support.h"

#include <gtest/gtest.h>

#include "app/win32/windows_front_end.h"
#include "common/app_info.h"

#include <string>

namespace nubrik::testing {

// A control that reports no font draws in the system font, so that one is measured. The previous
// font goes back before the device context is released.
int TextExtent(HWND control) {
  const int length = GetWindowTextLengthA(control);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  GetWindowTextA(control, text.data(), length + 1);
  HDC dc = GetDC(control);
  auto font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
  HGDIOBJ previous = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
  SIZE extent{};
  GetTextExtentPoint32A(dc, text.c_str(), length, &extent);
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return extent.cx;
}

int ClientWidth(HWND control) {
  RECT client{};
  GetClientRect(control, &client);
  return client.right;
}

namespace {

// The program's order: the title is set, then the application is started.
class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    SetAppTitle();
    StartApplication();
  }
};

// Registered during static initialization, before the tests run; googletest owns and deletes the
// environment.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace
}  // namespace nubrik::testing
