// The record handed to the shell's notify-icon service: the ANSI
// NOTIFYICONDATA in its version-2 form, which ends with dwInfoFlags. The
// shell reads cbSize bytes, so the later members must not be there.
#pragma once

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <cstddef>

namespace nubrik::trayicon {

struct NotifyIconData {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  UINT uTimeout;  // shares its place with uVersion, which is never used here
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
};

static_assert(sizeof(NotifyIconData) == NOTIFYICONDATAA_V2_SIZE);
static_assert(sizeof(void*) != 4 || sizeof(NotifyIconData) == 488);
static_assert(offsetof(NotifyIconData, hIcon) == offsetof(NOTIFYICONDATAA, hIcon));
static_assert(offsetof(NotifyIconData, szInfo) == offsetof(NOTIFYICONDATAA, szInfo));
static_assert(offsetof(NotifyIconData, uTimeout) == offsetof(NOTIFYICONDATAA, uTimeout));
static_assert(offsetof(NotifyIconData, szInfoTitle) == offsetof(NOTIFYICONDATAA, szInfoTitle));
static_assert(offsetof(NotifyIconData, dwInfoFlags) == offsetof(NOTIFYICONDATAA, dwInfoFlags));

}  // namespace nubrik::trayicon
