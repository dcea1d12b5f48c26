// What the notification-area icon's tests share: a shell that records every
// request and answers as told, solid-colour icons to tell images apart, and
// access to the component's inner state.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "forms/component.h"
#include "forms/icon.h"
#include "forms/image_list.h"
#include "trayicon/tray_icon.h"
#include "trayicon/tray_shell.h"

namespace nubrik::trayicon::testing {

// The colour in the middle of an icon's image; CLR_INVALID for no image.
COLORREF IconColour(HICON icon);
// A 16 x 16 icon of one colour; the caller owns it.
HICON MakeSolidIcon(COLORREF colour);

struct ShellRequest {
  DWORD command = 0;
  NotifyIconData record{};
  // The colour of the record's icon at the moment of the request; the
  // handle itself may be gone later.
  COLORREF colour = CLR_INVALID;
};

class RecordingShell : public TrayShell {
 public:
  bool NotifyIcon(DWORD command, const NotifyIconData& record) override;
  SHORT KeyState(int virtualKey) override;
  POINT CursorPos() override { return cursor; }

  std::vector<ShellRequest> requests;
  // The shell's answer to each command; everything is accepted by default.
  std::function<bool(DWORD command)> answer = [](DWORD) { return true; };
  // Keys reported down.
  std::vector<int> keysDown;
  // Every key asked about, in order.
  std::vector<int> keysAsked;
  POINT cursor{10, 20};
};

// Opens up the component's inner state for the tests.
class ProbedTrayIcon : public TTrayIcon {
 public:
  using TCustomTrayIcon::AdvanceFrame;
  using TCustomTrayIcon::ClickPending;
  using TCustomTrayIcon::FrameTimer;
  using TCustomTrayIcon::HandleWindowMessage;
  using TCustomTrayIcon::NotifyRecord;
  using TCustomTrayIcon::ShownIcon;
  using TTrayIcon::TTrayIcon;
};

// Installs a RecordingShell and a known application title for each test.
class TrayIconTest : public ::testing::Test {
 protected:
  static constexpr char kTitle[] = "Nubrik Version 1.0";

  void SetUp() override;
  void TearDown() override;

  // A new instance owned by `owner`; requests made so far are cleared.
  ProbedTrayIcon* NewTrayIcon();
  // Sends the shell's notification for the icon through its window.
  void Notify(ProbedTrayIcon* icon, LPARAM mouseMessage);
  // An image list of solid icons, owned by `owner`.
  forms::TImageList* NewImageList(const std::vector<COLORREF>& colours);

  RecordingShell shell;
  forms::TComponent owner{nullptr};
  std::string savedTitle;
};

inline constexpr COLORREF kRed = RGB(255, 0, 0);
inline constexpr COLORREF kGreen = RGB(0, 255, 0);
inline constexpr COLORREF kBlue = RGB(0, 0, 255);
inline constexpr COLORREF kYellow = RGB(255, 255, 0);

}  // namespace nubrik::trayicon::testing
