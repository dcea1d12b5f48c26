/*
 * Drives the status window through its own messages and menu and compares the rows, clipboard,
 * message boxes, index page and layout with tables of expected values. A test that needs files
 * calls Publish before Open, and the tables whose cases need different or fresh files call Reset
 * first, so no window or list carries over. Menu choices go through RightClickAndChoose, where 0
 * copies the selected address, 1 copies all of them and -1 chooses nothing. Boxes the window would
 * show are collected in presenter_.shown instead of stopping the test.
 */
#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "forms/ansi_text.h"
#include "forms/scaling.h"
#include "settings/server_settings.h"
#include "status_fixture.h"

namespace nubrik::testing {
namespace {

// A file on another drive than the test folder: its key is its full path.
class OtherDriveFile {
 public:
  // Takes Z: unless the test folder is already there, and C: in that case, so the two paths never
  // share a drive. The stream does not create folders, so \tmp must exist on the chosen drive.
  explicit OtherDriveFile(const std::string& testFolder) {
    const char drive = (testFolder[0] == 'Z' || testFolder[0] == 'z') ? 'C' : 'Z';
    // The random number keeps runs that overlap from writing and deleting the same file.
    path_ = std::string(1, drive) + ":\\tmp\\nubrik-status-" +
            std::to_string(std::random_device{}()) + ".txt";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the path is added to the list.
    std::ofstream(path_, std::ios::binary) << "elsewhere";
  }
  // Runs when the test body ends, which is before the fixture's TearDown.
  ~OtherDriveFile() { DeleteFileA(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(StatusWindowTest, RowsShowEachKeyAsItsUrlFormAndCopiesMakeTheirAddresses) {
  OtherDriveFile elsewhere(folder_.Path());
  Publish({"base/a.txt", "base/sub/b.txt", "outside.txt"});
  files_->AddPath(elsewhere.Path());
  ASSERT_EQ(files_->Count(), 4u);
  Open();

  // Z:\tmp\x.txt is expected as the row ./Z:/tmp/x.txt. Replacing byte by byte is enough because
  // the path is plain ASCII; in a double-byte code page a backslash byte could be half of a
  // character.
  std::string elsewhereUrl = elsewhere.Path();
  for (char& c : elsewhereUrl) {
    if (c == '\\') c = '/';
  }
  // Keys are relative to base, so base/sub/b.txt loses its first folder and outside.txt, one level
  // up, gets "..".
  EXPECT_EQ(Rows(), (std::vector<std::string>{"./a.txt", "./sub/b.txt", "./../outside.txt",
                                              "./" + elsewhereUrl}));

  const std::string token = "AAECAwQFBgcICQoLDA0ODw";
  struct Case {
    int row;
    std::string host;
    std::uint16_t port;
    std::string secret;
    std::string address;
  };
  // The first number is an index into the rows checked above. Port 80 is left out of the address,
  // any other port is written.
  const Case cases[] = {
      {1, "192.0.2.7", 80, "", "http://192.0.2.7/sub/b.txt"},
      {1, "192.0.2.7", 8080, "", "http://192.0.2.7:8080/sub/b.txt"},
      // Browsers drop "/../" before sending, but keep "..%2F".
      {2, "192.0.2.7", 80, "", "http://192.0.2.7/..%2Foutside.txt"},
      {3, "192.0.2.7", 8080, "", "http://192.0.2.7:8080/" + elsewhereUrl},
      // A chosen address (the Address setting).
      {0, "files.example.org", 8123, "", "http://files.example.org:8123/a.txt"},
      {1, "[2001:db8::7]", 80, "", "http://[2001:db8::7]/sub/b.txt"},
      // Behind a secret (the Secret setting).
      {1, "192.0.2.7", 8080, token, "http://192.0.2.7:8080/" + token + "/sub/b.txt"},
      {2, "files.example.org", 80, token,
       "http://files.example.org/" + token + "/..%2Foutside.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row) + " " + c.host + " port " + std::to_string(c.port) +
                 " " + c.secret);
    form_->SetLinkAddress({c.host, c.port, c.secret});
    // Without a known old text, a copy that did nothing could pass on what an earlier case left
    // behind.
    PutOnClipboard("old");
    Select(c.row);
    RightClickAndChoose(0);
    EXPECT_EQ(ClipboardText(), c.address);
  }
  // Checked once for all cases: no copy may have raised a message box.
  EXPECT_TRUE(presenter_.shown.empty());
}

TEST_F(StatusWindowTest, CopyAllJoinsTheAddressesWithNoLineEndAfterTheLast) {
  struct Case {
    std::vector<std::string> files;
    std::string secret;
    std::string expected;
  };
  // Three files give two line ends, one file gives none. The blank in "b c.txt" has to arrive as
  // %20.
  const Case cases[] = {
      {{"a.txt", "sub/b c.txt", "z.bin"},
       "",
       "http://192.0.2.7:8080/a.txt\r\nhttp://192.0.2.7:8080/sub/b%20c.txt\r\n"
       "http://192.0.2.7:8080/z.bin"},
      {{"only.txt"}, "", "http://192.0.2.7:8080/only.txt"},
      {{"a.txt", "sub/b.txt"},
       "Tok3n-for_the-invited-0",
       "http://192.0.2.7:8080/Tok3n-for_the-invited-0/a.txt\r\n"
       "http://192.0.2.7:8080/Tok3n-for_the-invited-0/sub/b.txt"},
      // The old contents are replaced by the empty text.
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Reset();
    Publish(c.files);
    Open();
    form_->SetLinkAddress({"192.0.2.7", 8080, c.secret});
    PutOnClipboard("old");
    RightClickAndChoose(1);
    EXPECT_EQ(ClipboardText(), c.expected);
  }
}

TEST_F(StatusWindowTest, MenuOffersCopyAddressOnlyWithASelectedRow) {
  Publish({"a.txt", "b.txt"});
  Open();
  struct Case {
    int selected;
    std::vector<bool> enabled;
  };
  // Copying all stays enabled even with nothing selected. The rows follow in the order 1, 0, so
  // the state must be worked out anew each time the menu opens.
  const Case cases[] = {{-1, {false, true}}, {1, {true, true}}, {0, {true, true}}};
  for (const auto& c : cases) {
    SCOPED_TRACE("selected " + std::to_string(c.selected));
    Select(c.selected);
    // Opens the menu without choosing, just to record in shownEnabled_ which items it offered.
    RightClickAndChoose(-1);
    EXPECT_EQ(shownEnabled_, c.enabled);
    EXPECT_EQ(form_->miCopyAddr->Enabled, c.enabled[0]);
  }
  // The menu's items, in order, with their texts.
  ASSERT_EQ(form_->popList->Items().size(), 2u);
  EXPECT_EQ(forms::AnsiToUtf8(form_->popList->Items()[0]->Caption), "アドレスをコピー(&C)");
  EXPECT_EQ(forms::AnsiToUtf8(form_->popList->Items()[1]->Caption), "すべてのアドレスをコピー(&A)");
}

TEST_F(StatusWindowTest, ClipboardHeldByAnotherWindowShowsTheErrorAndKeepsItsContents) {
  Publish({"a.txt"});
  Open();
  PutOnClipboard("kept");

  // Another thread's window holds the clipboard open until told to let go.
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool release = false;
  // The holder needs its own thread because a window must be destroyed by the thread that created
  // it, and this one has to stay alive with the clipboard open while the test clicks.
  std::thread holder([&] {
    HWND window = CreateWindowExA(0, "STATIC", "holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
    bool opened = OpenClipboard(window) != FALSE;
    {
      std::lock_guard<std::mutex> lock(mutex);
      holding = opened;
      release = !opened;
    }
    changed.notify_all();
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return release; });
    if (opened) CloseClipboard();
    DestroyWindow(window);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before sleeping, so a notification sent before the test gets here is
    // not lost.
    changed.wait(lock, [&] { return holding || release; });
  }
  ASSERT_TRUE(holding);

  Select(0);
  RightClickAndChoose(0);
  RightClickAndChoose(1);
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  // The clipboard must be closed again before ClipboardText can open it below.
  holder.join();

  // One box for each of the two menu commands.
  const ShownBox error{ShownBox::kError, "クリップボードを開くことができません."};
  EXPECT_EQ(presenter_.shown, (std::vector<ShownBox>{error, error}));
  EXPECT_EQ(ClipboardText(), "kept");
}

TEST_F(StatusWindowTest, DeleteRemovesTheSelectedRowWhateverTheModifiers) {
  struct Case {
    const char* name;
    WORD key;
    std::vector<BYTE> modifiers;
    int selected;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"Delete", VK_DELETE, {}, 1, {"./a.txt", "./c.txt"}},
      {"Shift+Delete", VK_DELETE, {VK_SHIFT}, 0, {"./b.txt", "./c.txt"}},
      {"Ctrl+Delete", VK_DELETE, {VK_CONTROL}, 2, {"./a.txt", "./b.txt"}},
      {"Delete, nothing selected", VK_DELETE, {}, -1, {"./a.txt", "./b.txt", "./c.txt"}},
      {"Backspace", VK_BACK, {}, 1, {"./a.txt", "./b.txt", "./c.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Publish({"a.txt", "b.txt", "c.txt"});
    Open();
    // Builds the page with all three files first, so a name missing later is due to the key press.
    files_->RebuildIndex();
    Select(c.selected);

    BYTE keys[256] = {};
    // 0x80 is the bit that marks a key as down in the thread's keyboard state.
    for (BYTE modifier : c.modifiers) keys[modifier] = 0x80;
    SetKeyboardState(keys);
    // SendMessage returns after the key is handled, so the rows can be checked without pumping
    // messages.
    SendMessageA(form_->lbFileList->Handle(), WM_KEYDOWN, c.key, 1);
    BYTE none[256] = {};
    // Releases the modifiers, or the next case would inherit them.
    SetKeyboardState(none);

    EXPECT_EQ(Rows(), c.rows);
    // Each case starts with three rows, so two left means one was removed. Only then may the
    // window ask for a rebuild, and just once.
    const bool removed = c.rows.size() == 2;
    EXPECT_EQ(form_->rebuilds, removed ? 1 : 0);
    // The page lists what the list holds.
    const std::string page = *files_->IndexHtml();
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      const bool listed = page.find(name) != std::string::npos;
      const bool inRows =
          std::find(c.rows.begin(), c.rows.end(), std::string("./") + name) != c.rows.end();
      EXPECT_EQ(listed, inRows) << name;
    }
  }
}

TEST_F(StatusWindowTest, LabelsShowTheirWholeText) {
  Open();
  struct Case {
    forms::TLabel* label;
    const char* textUtf8;
    int designedWidth;
  };
  const Case cases[] = {{form_->Label1, "公開中のファイル:", 91},
                        {form_->Label3, "転送状況:", 54},
                        {form_->Label2, "アクセスログ:", 66}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.textUtf8);
    EXPECT_EQ(forms::AnsiToUtf8(c.label->Text()), c.textUtf8);
    const int width = ClientWidth(c.label->Handle());
    // The designed width is a lower bound only: a font with wider characters must widen the label,
    // not cut its text.
    EXPECT_GE(width, TextExtent(c.label->Handle()));
    EXPECT_GE(width, forms::ScaleToScreen(c.designedWidth));
  }
}

TEST_F(StatusWindowTest, ControlsStandWhereTheLayoutSaysAndTheTransfersHaveTheirColumns) {
  Open();
  RECT client;
  GetClientRect(form_->Handle(), &client);
  EXPECT_EQ(client.right, forms::ScaleToScreen(478));
  EXPECT_EQ(client.bottom, forms::ScaleToScreen(478));
  struct Case {
    const char* name;
    forms::TControl* control;
    RECT designed;  // left, top, right, bottom at 96 dpi
  };
  const Case cases[] = {
      {"file list", form_->lbFileList, {4, 20, 473, 153}},
      {"transfers", form_->lvTransfers, {4, 176, 473, 281}},
      {"log", form_->txtLog, {4, 304, 473, 473}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RECT bounds;
    GetWindowRect(c.control->Handle(), &bounds);
    // Converts both corners from screen to client coordinates of the form, in which the design is
    // written.
    MapWindowPoints(nullptr, form_->Handle(), reinterpret_cast<POINT*>(&bounds), 2);
    EXPECT_EQ(bounds.left, forms::ScaleToScreen(c.designed.left));
    EXPECT_EQ(bounds.top, forms::ScaleToScreen(c.designed.top));
    // The size is scaled as a whole, since the difference of two rounded edges can be a pixel off.
    EXPECT_EQ(bounds.right - bounds.left, forms::ScaleToScreen(c.designed.right - c.designed.left));
    EXPECT_EQ(bounds.bottom - bounds.top, forms::ScaleToScreen(c.designed.bottom - c.designed.top));
  }
  // Tab order: the file list, the transfers, the log.
  EXPECT_EQ(GetNextDlgTabItem(form_->Handle(), form_->lbFileList->Handle(), FALSE),
            form_->lvTransfers->Handle());
  EXPECT_EQ(GetNextDlgTabItem(form_->Handle(), form_->lvTransfers->Handle(), FALSE),
            form_->txtLog->Handle());

  struct Column {
    const char* captionUtf8;
    int width;
  };
  const Column columns[] = {{"アドレス", 90}, {"ファイル", 82}, {"送信済み/サイズ", 116},
                            {"進捗", 36},     {"速度", 64},     {"残り時間", 60}};
  const HWND list = form_->lvTransfers->Handle();
  EXPECT_TRUE(GetWindowLongA(list, GWL_STYLE) & LVS_REPORT);
  for (int i = 0; i < static_cast<int>(std::size(columns)); ++i) {
    SCOPED_TRACE(i);
    char caption[64] = {};
    LVCOLUMNA column{};
    // The list fills in only the fields named in the mask, and copies the caption into the buffer
    // given here.
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = caption;
    column.cchTextMax = sizeof caption;
    ASSERT_TRUE(SendMessageA(list, LVM_GETCOLUMNA, i, reinterpret_cast<LPARAM>(&column)));
    EXPECT_EQ(forms::AnsiToUtf8(caption), columns[i].captionUtf8);
    EXPECT_EQ(column.cx, forms::ScaleToScreen(columns[i].width));
  }
  // The columns fill the list beside its scroll bar and frame.
  int total = 0;
  // The widths add up to 448. At 96 dpi with a 17 pixel scroll bar that makes 448 + 17 + 4 = 469,
  // exactly the list's width, so widening one column means narrowing another.
  for (const Column& column : columns) total += column.width;
  EXPECT_LE(forms::ScaleToScreen(total) + GetSystemMetrics(SM_CXVSCROLL) + 4,
            forms::ScaleToScreen(469));
}

TEST_F(StatusWindowTest, RemovingTheLastEntryLeavesAnEmptyListAndAPageWithoutLinks) {
  Publish({"only.txt"});
  Open();
  Select(0);
  SendMessageA(form_->lbFileList->Handle(), WM_KEYDOWN, VK_DELETE, 1);
  EXPECT_EQ(form_->lbFileList->Count(), 0);
  EXPECT_EQ(files_->IndexHtml()->find("only.txt"), std::string::npos);
  // The blank after "<a" keeps other tags that begin with the same letter from matching.
  EXPECT_EQ(files_->IndexHtml()->find("<a "), std::string::npos);
}

}  // namespace
}  // namespace nubrik::testing
