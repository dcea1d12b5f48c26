// The status window's transfers list: rows of a real server's downloads,
// their progress, 切断 from the list's menu, and no reading while the
// window is off the screen.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "common/access_log.h"
#include "forms/application.h"
#include "forms/popup_menu.h"
#include "http/file_server.h"
#include "status_fixture.h"
#include "support/test_client.h"
#include "ui/texts.h"

namespace nubrik::testing {
namespace {

enum Column { kAddress, kFile, kSent, kPercent, kSpeed, kTimeLeft };

// A list the test fills by hand, counting how often the window reads it.
class FakeTransfers final : public TransferList {
 public:
  std::vector<Transfer> Transfers() override {
    ++reads;
    return rows;
  }
  bool Cut(std::uint64_t id) override {
    cut.push_back(id);
    return true;
  }

  std::vector<Transfer> rows;
  std::atomic<int> reads{0};
  std::vector<std::uint64_t> cut;
};

class StatusTransfersTest : public StatusWindowTest {
 protected:
  void TearDown() override {
    if (form_) form_->ShowTransfers(nullptr);
    StatusWindowTest::TearDown();
  }

  // The window as the program shows it, reading `transfers` every 50 ms.
  void OpenShowing(TransferList* transfers) {
    Open();
    form_->tmTransfers->SetInterval(50);
    ShowWindow(forms::Application.Handle(), SW_SHOWNOACTIVATE);
    form_->Show();
    form_->ShowTransfers(transfers);
  }

  // Handles the messages waiting now, a few at most: on a slow machine a
  // short timer refills the queue faster than it empties, and a loop that
  // waits for an empty queue would never end.
  static void PumpSome() {
    MSG message;
    for (int i = 0; i < 20 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  // Handles messages until `done` holds (false after twenty seconds).
  bool PumpUntil(const std::function<bool()>& done) {
    const DWORD start = GetTickCount();
    while (!done()) {
      if (GetTickCount() - start > 20000) return false;
      PumpSome();
    }
    return true;
  }
  void PumpFor(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds) PumpSome();
  }

  std::string Cell(int row, int column) const { return form_->lvTransfers->CellText(row, column); }

  // Opens the transfers list's menu as a right click does and chooses its
  // one item when `choose` (and it is enabled). Whether it was enabled.
  bool RightClickTransfers(bool choose) {
    bool enabled = false;
    forms::SetMenuTrackerForTesting([&](HMENU menu, int, int, HWND) -> UINT {
      enabled = (GetMenuState(menu, 0, MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED)) == 0;
      return choose && enabled ? 1 : 0;
    });
    RECT bounds;
    GetWindowRect(form_->lvTransfers->Handle(), &bounds);
    SendMessageA(form_->Handle(), WM_CONTEXTMENU,
                 reinterpret_cast<WPARAM>(form_->lvTransfers->Handle()),
                 MAKELPARAM(bounds.left + 10, bounds.top + 30));
    forms::SetMenuTrackerForTesting({});
    return enabled;
  }
};

TEST_F(StatusTransfersTest, ADownloadShowsItsProgressAndCutEndsItForTheClient) {
  constexpr std::uint64_t kSize = 64 << 20;
  const std::string big = folder_.WriteFile("big.bin", "");
  std::filesystem::resize_file(big, kSize);
  files_->AddPath(big);
  AccessLog log;
  FileServer server(*files_, log);
  server.Start(0);
  OpenShowing(&server.Server());
  EXPECT_EQ(form_->lvTransfers->Count(), 0);

  RawClient client(server.Server().BoundPort());
  ASSERT_TRUE(client.Send("GET /big.bin HTTP/1.1\r\n\r\n"));
  std::string received = client.ReadAtLeast(100000);
  // The client stops reading: the row appears and stands still.
  ASSERT_TRUE(PumpUntil(
      [&] { return form_->lvTransfers->Count() == 1 && form_->TransferRows()[0].Sent > 0; }));
  EXPECT_EQ(Cell(0, kAddress), "127.0.0.1");
  EXPECT_EQ(Cell(0, kFile), "./big.bin");
  EXPECT_NE(Cell(0, kSent).find(" / 64.0 MB"), std::string::npos) << Cell(0, kSent);
  EXPECT_EQ(Cell(0, kPercent).back(), '%');
  EXPECT_NE(Cell(0, kPercent), "100%");
  EXPECT_NE(Cell(0, kSpeed).find("/s"), std::string::npos) << Cell(0, kSpeed);

  // The client reads on: the progress moves.
  const std::uint64_t before = form_->TransferRows()[0].Sent;
  const std::string sentBefore = Cell(0, kSent);
  received += client.ReadAtLeast(4 * before);
  ASSERT_TRUE(PumpUntil([&] { return form_->TransferRows()[0].Sent > before; }));
  EXPECT_NE(Cell(0, kSent), sentBefore);

  // 切断 on the selected row: the client gets fewer bytes than announced.
  form_->lvTransfers->SetItemIndex(0);
  EXPECT_TRUE(RightClickTransfers(true));
  bool ended = false;
  received += client.ReadToEnd(&ended);
  EXPECT_TRUE(ended);
  EXPECT_LT(Split(received).body.size(), kSize);
  ASSERT_TRUE(PumpUntil([&] { return Cell(0, kTimeLeft) == ui::Ansi(ui::texts::kTransferCut); }));
  // An ended transfer cannot be cut again.
  EXPECT_FALSE(RightClickTransfers(false));
  form_->ShowTransfers(nullptr);
}

TEST_F(StatusTransfersTest, CutIsOfferedForTheSelectedRunningTransferOnly) {
  FakeTransfers transfers;
  Transfer running;
  running.Id = 7;
  running.PeerAddress = "192.0.2.7";
  running.Key = "a.bin";
  running.Length = 1000;
  Transfer whole = running;
  whole.Id = 8;
  whole.Sent = 1000;
  whole.End = TransferEnd::kWhole;
  transfers.rows = {running, whole};
  OpenShowing(&transfers);
  ASSERT_TRUE(PumpUntil([&] { return form_->lvTransfers->Count() == 2; }));
  EXPECT_EQ(Cell(1, kTimeLeft), ui::Ansi(ui::texts::kTransferWhole));

  struct Case {
    const char* name;
    int selected;
    bool offered;
  };
  const Case cases[] = {
      {"nothing selected", -1, false},
      {"an ended transfer", 1, false},
      {"a running transfer", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form_->lvTransfers->SetItemIndex(c.selected);
    transfers.cut.clear();
    EXPECT_EQ(RightClickTransfers(true), c.offered);
    EXPECT_EQ(transfers.cut,
              c.offered ? std::vector<std::uint64_t>{7} : std::vector<std::uint64_t>{});
  }

  // The selection follows its transfer when the rows above it go.
  form_->lvTransfers->SetItemIndex(1);
  transfers.rows = {whole};
  ASSERT_TRUE(PumpUntil([&] { return form_->lvTransfers->Count() == 1; }));
  EXPECT_EQ(form_->lvTransfers->ItemIndex(), 0);
  transfers.rows = {};
  ASSERT_TRUE(PumpUntil([&] { return form_->lvTransfers->Count() == 0; }));
  EXPECT_EQ(form_->lvTransfers->ItemIndex(), -1);
}

TEST_F(StatusTransfersTest, NothingIsReadWhileTheWindowIsOffTheScreen) {
  FakeTransfers transfers;
  OpenShowing(&transfers);
  const HWND application = forms::Application.Handle();
  struct Step {
    const char* name;
    std::function<void()> act;
    bool reading;
  };
  const Step steps[] = {
      {"shown", [] {}, true},
      {"minimized", [&] { SendMessageA(form_->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0); }, false},
      {"restored", [&] { SendMessageA(application, WM_SYSCOMMAND, SC_RESTORE, 0); }, true},
      {"hidden", [&] { ShowWindow(form_->Handle(), SW_HIDE); }, false},
      {"shown again", [&] { form_->Show(); }, true},
      {"no list to read", [&] { form_->ShowTransfers(nullptr); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    PumpSome();
    const int before = transfers.reads;
    PumpFor(400);
    if (step.reading) {
      EXPECT_GT(transfers.reads, before + 2);
    } else {
      EXPECT_EQ(transfers.reads, before);
    }
  }
}

}  // namespace
}  // namespace nubrik::testing
