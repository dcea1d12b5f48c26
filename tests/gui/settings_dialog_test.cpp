/*
 * Runs the settings dialog through its whole life: layout, loading, input filtering, saving,
 * cancelling, write errors and the test button. Data goes from a settings file in a temporary
 * folder through LoadSettings into the global ServerSettings, from there into the dialog's boxes,
 * and on OK back to memory and file. The tests check each of these places, along with the recorded
 * message boxes and the application's terminate flag. ServerSettings, frmSettings and Application
 * are shared by all tests, so they are reset around each test, and also between the cases of a
 * table where these would affect each other.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <imm.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/app_info.h"
#include "forms/ansi_text.h"
#include "forms/application.h"
#include "forms/scaling.h"
#include "gui_support.h"
#include "settings/server_settings.h"
#include "settings/settings_file.h"
#include "support/fake_service.h"
#include "support/settings_files.h"
#include "support/temp_folder.h"
#include "ui/settings_form.h"

namespace nubrik::ui {
namespace {

using forms::Application;
using forms::ScaleToScreen;
using nubrik::testing::ShownBox;

constexpr char kSettingsSection[] = "[Server]\r\n";

// Binary mode keeps CR LF as it is, so contents can be compared byte for byte. A file that cannot
// be opened gives "<no file>", which differs from an empty file.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<no file>";
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class SettingsDialogTest : public ::testing::Test {
 protected:
  // files_ is built from a path in folder_, so folder_ must stay declared before it.
  SettingsDialogTest() : files_(folder_.At("nubrik.exe")) {}

  void SetUp() override { ServerSettings = ServerSettingsRecord{}; }

  // form_ is null when a test has already freed its dialog. The global pointer is cleared as well,
  // so it does not point to a freed form in the next test.
  void TearDown() override {
    if (form_) form_->Free();
    frmSettings = nullptr;
    Application.ResetTerminateForTesting();
  }

  std::string IniPath() const { return folder_.At("nubrik.ini"); }
  void WriteIni(const std::string& content) { folder_.WriteFile("nubrik.ini", content); }

  // The program's order: settings loaded, then the dialog made. Most cases
  // need it hidden only (showing costs two seconds under wine without a
  // window manager).
  TfrmSettings* Open() {
    // Loading must come first, because the dialog fills its boxes from ServerSettings while it is
    // being created.
    LoadSettings();
    Application.CreateForm(&frmSettings);
    // The fixture keeps its own pointer for TearDown. A test that calls Open in a loop frees the
    // form and sets this to null at the end of each round.
    form_ = frmSettings;
    return form_;
  }

  // Reads the file itself, not the program's memory. "<missing>" tells an absent key from one with
  // an empty value.
  std::string Key(const char* key) const {
    char value[2048];
    GetPrivateProfileStringA("Server", key, "<missing>", value, sizeof value, IniPath().c_str());
    return value;
  }

  // Each byte goes straight to the control as a typed character, so its key filter and length
  // limit apply, unlike with SetText. The cast keeps bytes from 0x80 up from turning into negative
  // values.
  static void Type(forms::TControl* control, const std::string& characters) {
    for (char c : characters) {
      SendMessageA(control->Handle(), WM_CHAR, static_cast<unsigned char>(c), 1);
    }
  }

  nubrik::testing::TempFolder folder_;
  nubrik::testing::SettingsFiles files_;
  nubrik::testing::RecordingPresenter presenter_;
  TfrmSettings* form_ = nullptr;
};

RECT ClientRectOf(HWND control) {
  RECT bounds;
  GetWindowRect(control, &bounds);
  // The rectangle is converted as two points, from screen coordinates to those of the parent's
  // client area, which the designed positions use.
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&bounds), 2);
  return bounds;
}

TEST_F(SettingsDialogTest, IsLaidOutAsDesignedAndScaledToTheScreen) {
  TfrmSettings* form = Open();
  form->Show();
  HWND window = form->Handle();
  EXPECT_EQ(forms::AnsiToUtf8(form->Caption()), "設定");

  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, ScaleToScreen(488));
  EXPECT_EQ(client.bottom, ScaleToScreen(94));

  // Fixed dialog frame, close button only, no icon in the caption.
  LONG style = GetWindowLongA(window, GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
  EXPECT_TRUE(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);

  RECT frame;
  GetWindowRect(window, &frame);
  EXPECT_NEAR((frame.left + frame.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
  EXPECT_NEAR((frame.top + frame.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);

  // Owned by the application window: the taskbar shows the application's
  // button with the application title, not the dialog's caption.
  EXPECT_EQ(GetWindow(window, GW_OWNER), Application.Handle());
  char title[64] = {};
  GetWindowTextA(Application.Handle(), title, sizeof title);
  EXPECT_STREQ(title, "Nubrik Version 1.0");
  EXPECT_FALSE(GetWindowLongA(Application.Handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);

  struct Control {
    forms::TControl* control;
    const char* textUtf8;
    RECT designed;  // left, top, right, bottom at 96 dpi
  };
  const Control controls[] = {
      {form->Label1, "IP取得用URL:", {4, 8, 74, 20}},
      {form->edGetIPURL, nullptr, {80, 4, 429, 24}},
      {form->btnTestGetIP, "テスト", {432, 4, 485, 25}},
      {form->Label2, "HTTPポート:", {12, 32, 74, 44}},
      {form->edPort, nullptr, {80, 28, 141, 48}},
      {form->cbSubFolder, "サブフォルダを公開対象に含める", {4, 52, 197, 69}},
      {form->cbMakeIndex, "ルートにインデックスを作成", {4, 72, 169, 89}},
      {form->btnOK, "OK", {352, 68, 417, 89}},
      {form->btnCancel, "キャンセル", {420, 68, 485, 89}},
  };
  for (const Control& c : controls) {
    // The trace names the control by its id, since not every entry in the table has a text.
    SCOPED_TRACE(GetDlgCtrlID(c.control->Handle()));
    RECT bounds = ClientRectOf(c.control->Handle());
    EXPECT_EQ(bounds.left, ScaleToScreen(c.designed.left));
    EXPECT_EQ(bounds.top, ScaleToScreen(c.designed.top));
    // The size is scaled by itself, not taken from two scaled edges, which rounding could put a
    // pixel apart.
    int width = ScaleToScreen(c.designed.right - c.designed.left);
    // A label is widened to its whole text, in whatever font stands in.
    if (dynamic_cast<forms::TLabel*>(c.control)) {
      width = std::max(width, nubrik::testing::TextExtent(c.control->Handle()));
    }
    EXPECT_EQ(bounds.right - bounds.left, width);
    EXPECT_EQ(bounds.bottom - bounds.top, ScaleToScreen(c.designed.bottom - c.designed.top));
    // The edit boxes have no designed text; what they show comes from the settings.
    if (c.textUtf8) {
      EXPECT_EQ(forms::AnsiToUtf8(c.control->Text()), c.textUtf8);
    }

    // Every control in the form's font.
    auto font = reinterpret_cast<HFONT>(SendMessageA(c.control->Handle(), WM_GETFONT, 0, 0));
    LOGFONTA logFont{};
    ASSERT_TRUE(GetObjectA(font, sizeof logFont, &logFont));
    // A negative height asks for the height of the characters, not of the whole line cell: 12
    // pixels at 96 dpi.
    EXPECT_EQ(logFont.lfHeight, -ScaleToScreen(12));
    EXPECT_EQ(logFont.lfCharSet, SHIFTJIS_CHARSET);
    EXPECT_EQ(forms::AnsiToUtf8(logFont.lfFaceName), "ＭＳ Ｐゴシック");
  }

  // Tab order, cbMakeIndex last; labels take no focus.
  const forms::TControl* order[] = {form->edGetIPURL,   form->edPort,    form->cbSubFolder,
                                    form->btnTestGetIP, form->btnOK,     form->btnCancel,
                                    form->cbMakeIndex,  form->edGetIPURL};
  // The array ends with its first control again, so the last of the seven steps checks that Tab
  // wraps around from cbMakeIndex to the URL box.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(GetNextDlgTabItem(window, order[i]->Handle(), FALSE), order[i + 1]->Handle());
  }

  // Neither button is a default button.
  for (forms::TControl* button : {form->btnOK, form->btnCancel, form->btnTestGetIP}) {
    EXPECT_EQ(GetWindowLongA(button->Handle(), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
  }

  EXPECT_EQ(SendMessageA(form->edPort->Handle(), EM_GETLIMITTEXT, 0, 0), 5);
  // 0x7FFFFFFE is the largest limit a single-line edit box takes, so the URL is practically
  // unlimited, while the port stops at five characters.
  EXPECT_EQ(SendMessageA(form->edGetIPURL->Handle(), EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFE);
  // No input context: the IME stays off in the port box.
  HIMC context = ImmGetContext(form->edPort->Handle());
  EXPECT_EQ(context, nullptr);
  if (context) ImmReleaseContext(form->edPort->Handle(), context);
}

// The port is cut to its low 16 bits on the way in: 70000 - 65536 = 4464, and -1 becomes 65535. A
// stored MakeIndex of 2 counts as checked.
TEST_F(SettingsDialogTest, FormCreateShowsTheLoadedSettings) {
  struct Case {
    const char* name;
    std::optional<std::string> ini;  // nothing: no settings file
    std::string url;
    std::string port;
    bool subFolder;
    bool makeIndex;
  };
  const Case cases[] = {
      {"no settings file", std::nullopt, kDefaultGetIPURL, "80", false, false},
      {"stored values",
       std::string(kSettingsSection) +
           "GetIPURL=http://example.test/ip.php\r\nPort=8080\r\nSubFolder=1\r\nMakeIndex=2\r\n",
       "http://example.test/ip.php", "8080", true, true},
      {"70000 shows as 4464", std::string(kSettingsSection) + "Port=70000\r\n", kDefaultGetIPURL,
       "4464", false, false},
      {"-1 shows as 65535", std::string(kSettingsSection) + "Port=-1\r\n", kDefaultGetIPURL,
       "65535", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Memory and file both start afresh for each case, so nothing is left over from the one
    // before.
    ServerSettings = ServerSettingsRecord{};
    DeleteFileA(IniPath().c_str());
    if (c.ini) WriteIni(*c.ini);
    TfrmSettings* form = Open();
    EXPECT_EQ(form->edGetIPURL->Text(), c.url);
    EXPECT_EQ(form->edPort->Text(), c.port);
    EXPECT_EQ(form->cbSubFolder->Checked(), c.subFolder);
    EXPECT_TRUE(form->cbSubFolder->Enabled());
    EXPECT_EQ(form->cbMakeIndex->Checked(), c.makeIndex);
    // Showing the dialog writes nothing.
    if (!c.ini) {
      EXPECT_EQ(GetFileAttributesA(IniPath().c_str()), INVALID_FILE_ATTRIBUTES);
    }
    form_->Free();
    // Set to null so that TearDown does not free the form a second time.
    form_ = nullptr;
  }
}

TEST_F(SettingsDialogTest, ThePortBoxTakesOnlyDigitsBackspaceAndDelete) {
  struct Case {
    const char* name;
    std::string typed;
    std::string expected;
  };
  // The rows cover the filter and the limit together. In "12\b3" the backspace removes the 2 and
  // leaves "13"; in "123456" the five-character limit drops the 6, which the filter alone would
  // pass.
  const Case cases[] = {
      {"digits", "8080", "8080"},
      {"letters, blanks and signs", "1a 2-+b3X", "123"},
      {"a sixth digit", "123456", "12345"},
      {"backspace", "12\b3", "13"},
      {"Enter, Escape and Tab", "1\r\x1b\t2", "12"},
      {"Ctrl+V", "1\x16", "1"},
  };
  // Something to paste, so Ctrl+V would show if it got through.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // Three bytes: "99" and its terminating zero. The memory must be movable for the clipboard, and
  // once SetClipboardData has taken it, it belongs to the system and is not freed here.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 3);
  std::memcpy(GlobalLock(memory), "99", 3);
  GlobalUnlock(memory);
  SetClipboardData(CF_TEXT, memory);
  CloseClipboard();

  TfrmSettings* form = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form->edPort->SetText("");
    Type(form->edPort, c.typed);
    EXPECT_EQ(form->edPort->Text(), c.expected);
  }
  // The Enter and Escape characters typed above must not have pressed a button either.
  EXPECT_TRUE(presenter_.shown.empty());
  EXPECT_FALSE(Application.Terminated());

  // Ctrl+C and Ctrl+X with a selection: the clipboard keeps "99", the box its text.
  form->edPort->SetText("123");
  SendMessageA(form->edPort->Handle(), EM_SETSEL, 0, -1);
  // 0x03 and 0x18 are the characters that Ctrl+C and Ctrl+X produce. With everything selected,
  // either would change the clipboard if it got through, and the second would empty the box too.
  Type(form->edPort, "\x03\x18");
  EXPECT_EQ(form->edPort->Text(), "123");
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_TEXT);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(data)), "99");
  GlobalUnlock(data);
  CloseClipboard();

  // The context menu's paste is not filtered, though the limit still holds.
  form->edPort->SetText("1");
  // The caret goes behind the "1", so the pasted "99" gives "199".
  SendMessageA(form->edPort->Handle(), EM_SETSEL, 1, 1);
  SendMessageA(form->edPort->Handle(), WM_PASTE, 0, 0);
  EXPECT_EQ(form->edPort->Text(), "199");
}

TEST_F(SettingsDialogTest, ThePortFilterPassesExactlyBackspaceDigitsAndDelete) {
  TfrmSettings* form = Open();
  // Calls the handler directly with each byte value except 0, which is also the mark for a
  // swallowed key. Bytes from 0x80 up matter too, as parts of Japanese characters.
  for (int code = 1; code < 256; ++code) {
    SCOPED_TRACE(code);
    char key = static_cast<char>(code);
    form->edPortKeyPress(form->edPort, key);
    // Code 127 passes the filter although it is no digit; the OK test below shows that the
    // conversion then rejects it.
    bool passes = code == 8 || code == 127 || (code >= '0' && code <= '9');
    EXPECT_EQ(key, passes ? static_cast<char>(code) : '\0');
  }
}

// One press of OK: what the file holds before, what is put into the boxes, and what must come of
// it. With no `url` the loaded address stays in its box, while an empty string clears it.
struct OkCase {
  const char* name;
  std::string iniBefore;
  std::optional<std::string> url;  // typed over the loaded one
  std::string port;
  bool clickSubFolder = false;
  bool clickMakeIndex = false;
  std::vector<ShownBox> boxes;
  bool quits = false;
  // Keys read back after OK ("<missing>" when absent).
  std::vector<std::pair<const char*, std::string>> keys;
};

TEST_F(SettingsDialogTest, OkChecksConvertsSavesAndQuits) {
  const std::string stored =
      std::string(kSettingsSection) + "StatusX=-500\r\nStatusY=30\r\n[Mine]\r\nkept=yes\r\n";
  // Ports are set as text, past the key filter, so values that typing could not produce are
  // covered. "$1F90" is read as hexadecimal: 4096 + 3840 + 144 = 8080. Larger numbers keep their
  // low 16 bits: 99999 - 65536 = 34463, and 65536 gives 0. In the failing cases the keys stay
  // "<missing>", so nothing was written before the check failed.
  const OkCase cases[] = {
      {"a valid port saves all four keys and quits",
       stored,
       "http://127.0.0.1:8/ip.php",
       "8080",
       true,
       false,
       {},
       true,
       {{"GetIPURL", "http://127.0.0.1:8/ip.php"},
        {"Port", "8080"},
        {"SubFolder", "1"},
        {"MakeIndex", "0"},
        {"StatusX", "-500"},
        {"StatusY", "30"}}},
      {"port 0",
       stored,
       std::nullopt,
       "0",
       false,
       true,
       {},
       true,
       {{"Port", "0"}, {"MakeIndex", "1"}, {"StatusX", "-500"}}},
      {"99999 keeps its low 16 bits",
       stored,
       std::nullopt,
       "99999",
       false,
       false,
       {},
       true,
       {{"Port", "34463"}}},
      {"65536 becomes 0", stored, std::nullopt, "65536", false, false, {}, true, {{"Port", "0"}}},
      {"a pasted hexadecimal port",
       stored,
       std::nullopt,
       "$1F90",
       false,
       false,
       {},
       true,
       {{"Port", "8080"}}},
      {"both boxes empty shows only the URL message",
       stored,
       "",
       "",
       false,
       false,
       {{ShownBox::kMessage, "IP取得用URLが入力されていません"}},
       false,
       {{"GetIPURL", "<missing>"}, {"Port", "<missing>"}}},
      {"an empty port box",
       stored,
       std::nullopt,
       "",
       false,
       false,
       {{ShownBox::kMessage, "HTTPポート番号が入力されていません"}},
       false,
       {{"Port", "<missing>"}}},
      {"a port that does not convert",
       stored,
       "http://changed.test/ip.php",
       "12a",
       false,
       false,
       {{ShownBox::kError, "'12a' is not a valid integer value."}},
       false,
       {{"GetIPURL", "<missing>"}, {"Port", "<missing>"}}},
      {"a DEL that passed the filter",
       stored,
       std::nullopt,
       "1\x7f",
       false,
       false,
       {{ShownBox::kError, "'1\x7f' is not a valid integer value."}},
       false,
       {{"Port", "<missing>"}}},
  };
  for (const OkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSettings = ServerSettingsRecord{};
    presenter_.shown.clear();
    Application.ResetTerminateForTesting();
    WriteIni(c.iniBefore);
    TfrmSettings* form = Open();
    if (c.url) form->edGetIPURL->SetText(*c.url);
    form->edPort->SetText(c.port);
    // The checkboxes start unchecked, as the file has neither key, so one click checks them.
    if (c.clickSubFolder) SendMessageA(form->cbSubFolder->Handle(), BM_CLICK, 0, 0);
    if (c.clickMakeIndex) SendMessageA(form->cbMakeIndex->Handle(), BM_CLICK, 0, 0);
    form->btnOK->Click();

    EXPECT_EQ(presenter_.shown, c.boxes);
    EXPECT_EQ(Application.Terminated(), c.quits);
    for (const auto& [key, value] : c.keys) {
      SCOPED_TRACE(key);
      EXPECT_EQ(Key(key), value);
    }
    char kept[16];
    // A section the program does not know must survive the save, which rules out writing the file
    // anew from the settings alone.
    GetPrivateProfileStringA("Mine", "kept", "", kept, sizeof kept, IniPath().c_str());
    EXPECT_STREQ(kept, "yes");
    form_->Free();
    form_ = nullptr;
  }
}

// OK stores the URL in memory before it converts the port. When "x" fails to convert, the new URL
// therefore stays, the port keeps its default of 80 and the program goes on.
TEST_F(SettingsDialogTest, AFailedConversionKeepsTheNewUrlInMemory) {
  TfrmSettings* form = Open();
  form->edGetIPURL->SetText("http://changed.test/ip.php");
  form->edPort->SetText("x");
  form->btnOK->Click();
  EXPECT_EQ(ServerSettings.GetIPURL, "http://changed.test/ip.php");
  EXPECT_EQ(ServerSettings.Port, 80);
  EXPECT_FALSE(Application.Terminated());
}

// Only a truly empty URL box is refused; blanks are not trimmed before the check.
TEST_F(SettingsDialogTest, AUrlOfBlanksIsSavedAsItIs) {
  TfrmSettings* form = Open();
  form->edGetIPURL->SetText("   ");
  form->btnOK->Click();
  EXPECT_TRUE(presenter_.shown.empty());
  EXPECT_TRUE(Application.Terminated());
  EXPECT_EQ(ServerSettings.GetIPURL, "   ");
  // Written; how blanks around a value are stored is the profile's own rule.
  EXPECT_NE(ReadFileBytes(IniPath()).find("GetIPURL="), std::string::npos)
      << ReadFileBytes(IniPath());
}

TEST_F(SettingsDialogTest, CancelAndClosingSaveNothing) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*end)(TfrmSettings*);
  };
  const Case cases[] = {
      {"Cancel", [](TfrmSettings* form) { form->btnCancel->Click(); }},
      {"the title bar's close button",
       [](TfrmSettings* form) { SendMessageA(form->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
      {"WM_CLOSE", [](TfrmSettings* form) { form->Close(); }},
  };
  const std::string stored =
      std::string(kSettingsSection) + "GetIPURL=http://kept.test/ip.php\r\nPort=81\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSettings = ServerSettingsRecord{};
    Application.ResetTerminateForTesting();
    WriteIni(stored);
    TfrmSettings* form = Open();
    form->edGetIPURL->SetText("http://other.test/ip.php");
    form->edPort->SetText("90");
    SendMessageA(form->cbMakeIndex->Handle(), BM_CLICK, 0, 0);
    // All three ways end the program, since the dialog is its main form here. The file must be the
    // same byte for byte, and memory must still hold the loaded values, not the edited ones.
    c.end(form);
    EXPECT_TRUE(Application.Terminated());
    EXPECT_TRUE(presenter_.shown.empty());
    EXPECT_EQ(ReadFileBytes(IniPath()), stored);
    EXPECT_EQ(ServerSettings.GetIPURL, "http://kept.test/ip.php");
    EXPECT_EQ(ServerSettings.Port, 81);
    EXPECT_FALSE(ServerSettings.MakeIndex);
    form_->Free();
    form_ = nullptr;
  }
}

TEST_F(SettingsDialogTest, EnterAndEscapePressNoButton) {
  TfrmSettings* form = Open();
  form->Show();
  for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
    SCOPED_TRACE(key);
    form->edPort->SetFocus();
    // As the message loop hands a key to the dialog manager.
    MSG message{form->edPort->Handle(), WM_KEYDOWN, key, 1, 0, {}};
    // For Enter and Escape the dialog manager would normally send the commands for OK and Cancel.
    // Pending messages are processed afterwards, so an effect that arrives late is caught too.
    IsDialogMessageA(form->Handle(), &message);
    Application.ProcessMessages();
  }
  EXPECT_FALSE(Application.Terminated());
  EXPECT_TRUE(presenter_.shown.empty());
  // No settings file existed at the start, so its absence shows that nothing was saved.
  EXPECT_EQ(GetFileAttributesA(IniPath().c_str()), INVALID_FILE_ATTRIBUTES);
}

// Does without the fixture, whose settings path lies in a folder that exists. The clean-up is done
// here instead.
TEST(SettingsDialogWriteError, ShowsTheErrorAndKeepsTheDialogOpen) {
  nubrik::testing::TempFolder folder;
  // The executable seems to live in a folder that does not exist, so the
  // settings file beside it cannot be written.
  nubrik::testing::SettingsFiles files(folder.At("missing\\nubrik.exe"));
  nubrik::testing::RecordingPresenter presenter;
  ServerSettings = ServerSettingsRecord{};
  LoadSettings();
  Application.CreateForm(&frmSettings);
  // Declared after the presenter and the folders, so the form is freed before they go.
  std::unique_ptr<TfrmSettings, forms::FreeDeleter> form(frmSettings);
  form->edGetIPURL->SetText("http://new.test/ip.php");
  form->edPort->SetText("8000");
  SendMessageA(form->cbSubFolder->Handle(), BM_CLICK, 0, 0);

  // Pressing OK twice shows that a failed write leaves the dialog usable: the second press tries
  // again and gives the same error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    presenter.shown.clear();
    form->btnOK->Click();
    const std::vector<ShownBox> expected = {
        {ShownBox::kError,
         forms::AnsiToUtf8(folder.At("missing\\nubrik.ini")) + " に書き込めません."}};
    EXPECT_EQ(presenter.shown, expected);
    EXPECT_FALSE(Application.Terminated());
    // The new values stay in memory.
    EXPECT_EQ(ServerSettings.GetIPURL, "http://new.test/ip.php");
    EXPECT_EQ(ServerSettings.Port, 8000);
    EXPECT_TRUE(ServerSettings.SubFolder);
  }
  // The form is freed only on leaving the test; the global pointer is cleared before that.
  frmSettings = nullptr;
}

TEST_F(SettingsDialogTest, TheTestButtonLooksUpTheUrlHeldInMemory) {
  struct Case {
    const char* name;
    std::string answer;
    std::string shown;
  };
  const Case cases[] = {
      {"an address", "HTTP/1.0 200 OK\r\n\r\n 203.0.113.7 \r\n", "203.0.113.7"},
      {"another answer, trimmed", "HTTP/1.0 200 OK\r\n\r\nno address here\n", "no address here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own local service with one canned answer, and the settings file points to
    // it.
    nubrik::testing::FakeService service(c.answer, nubrik::testing::AfterAnswer::kClose);
    presenter_.shown.clear();
    WriteIni(std::string(kSettingsSection) + "GetIPURL=" + service.Url() + "\r\n");
    TfrmSettings* form = Open();
    // The edited box does not count until OK.
    form->edGetIPURL->SetText(
        "http://127.0.0.1:" + std::to_string(nubrik::testing::UnusedLoopbackPort()) + "/ip.php");
    // The box now names a port where nobody listens. Had the button used the box instead of
    // memory, the lookup would fail and the service would get no request.
    form->btnTestGetIP->Click();
    EXPECT_EQ(presenter_.shown, (std::vector<ShownBox>{{ShownBox::kMessage, c.shown}}));
    // rfind with position 0 looks only at the start, so this checks that the request begins with
    // the expected line.
    EXPECT_EQ(service.Request().rfind("GET /ip.php ", 0), 0u);
    EXPECT_FALSE(Application.Terminated());
    form_->Free();
    form_ = nullptr;
  }

  // A failed lookup shows a dialog with no text.
  presenter_.shown.clear();
  WriteIni(std::string(kSettingsSection) + "GetIPURL=http://127.0.0.1:" +
           std::to_string(nubrik::testing::UnusedLoopbackPort()) + "/ip.php\r\n");
  TfrmSettings* form = Open();
  form->btnTestGetIP->Click();
  EXPECT_EQ(presenter_.shown, (std::vector<ShownBox>{{ShownBox::kMessage, ""}}));
}

}  // namespace
}  // namespace nubrik::ui
