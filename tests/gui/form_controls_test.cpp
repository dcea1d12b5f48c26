/*
 * Exercises the form and its controls as real Win32 windows: a test acts on them through their
 * methods or through window messages, then reads the outcome back from the control or from the
 * system. The fixture builds a new form for each test, with the global Application as its owner,
 * and frees it through FreeDeleter. A recording presenter takes the place of the error boxes, so a
 * throwing handler can be tested without a modal box. Tests that depend on painting, focus or
 * visibility call Show first.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "forms/ansi_text.h"
#include "forms/application.h"
#include "forms/form.h"
#include "forms/scaling.h"
#include "forms/std_controls.h"
#include "gui_support.h"

namespace nubrik::forms {
namespace {

using nubrik::testing::ShownBox;

// A form with one control of each kind the windows use.
class TTestForm : public TForm {
 public:
  // Realize comes last, after the controls are made and the log's properties are set. The third
  // number of a label's bounds is its layout width, 20 and 300, which the label test compares with
  // the width of the text.
  explicit TTestForm(TComponent* AOwner) : TForm(AOwner, Layout()) {
    edText = new TEdit(this, {4, 4, 200, 20, 0});
    txtLog = new TMemo(this, {4, 28, 300, 100, 1});
    txtLog->ReadOnly = true;
    txtLog->VerticalScrollBar = true;
    lbList = new TListBox(this, {4, 132, 300, 100, 2});
    btnFail = new TButton(this, {4, 236, 80, 21, 3}, "Fail");
    // Narrower than its text, and wider.
    lblNarrow = new TLabel(this, {4, 262, 20, 12}, Utf8ToAnsi("公開中のファイル:"));
    lblWide = new TLabel(this, {4, 280, 300, 12}, "OK");
    Realize();
  }

  TEdit* edText;
  TMemo* txtLog;
  TListBox* lbList;
  TButton* btnFail;
  TLabel* lblNarrow;
  TLabel* lblWide;

 private:
  // Static because it runs in the base class's initializer, before this object's own members
  // exist.
  static TFormLayout Layout() {
    TFormLayout layout;
    layout.Caption = "test";
    layout.ClientWidth = 320;
    layout.ClientHeight = 300;
    layout.BorderIcons = biSystemMenu | biMinimize;
    return layout;
  }
};

class FormControlsTest : public ::testing::Test {
 protected:
  void SetUp() override { form_.reset(new TTestForm(&Application)); }
  // Application is shared by the whole test program, so its terminate flag is cleared for the next
  // test.
  void TearDown() override { Application.ResetTerminateForTesting(); }

  nubrik::testing::RecordingPresenter presenter_;
  // Declared after presenter_ so that it is destroyed first, while the presenter is still
  // registered.
  std::unique_ptr<TTestForm, FreeDeleter> form_;
};

TEST_F(FormControlsTest, EditBoxesWithoutLimitGrowPastTheSystemDefault) {
  // A Win32 edit box stops typed text at about 32,000 characters by default.
  form_->edText->SetText(std::string(40000, 'a'));
  // Setting the text by program is not held to the typing limit, so only a typed character shows
  // whether one applies. The caret goes behind the 40,000 characters first, and the "b" makes
  // 40,001.
  SendMessageA(form_->edText->Handle(), EM_SETSEL, 40000, 40000);
  SendMessageA(form_->edText->Handle(), WM_CHAR, 'b', 1);
  EXPECT_EQ(form_->edText->Text().size(), 40001u);
}

TEST_F(FormControlsTest, AMemoTakesLinesPastTheSystemDefault) {
  const std::string line(99, 'x');
  for (int i = 0; i < 400; ++i) form_->txtLog->AppendLine(line + std::to_string(i % 10));
  // 400 lines of 100 characters with CR LF between them and none after the last.
  EXPECT_EQ(form_->txtLog->TextLength(), 400u * 100 + 399 * 2);
  std::string text = form_->txtLog->Text();
  EXPECT_EQ(text.substr(0, 100), line + "0");
  // The last 102 characters are the CR LF before the last line and its 100 characters.
  EXPECT_EQ(text.substr(text.size() - 102), "\r\n" + line + "9");
  EXPECT_TRUE(GetWindowLongA(form_->txtLog->Handle(), GWL_STYLE) & ES_READONLY);
}

TEST_F(FormControlsTest, AVirtualListBoxAsksForEachRowWhenItIsDrawn) {
  std::vector<int> asked;
  form_->lbList->OnData = [&](TObject* sender, int index, std::string& data) {
    EXPECT_EQ(sender, form_->lbList);
    asked.push_back(index);
    data = "row " + std::to_string(index);
  };
  form_->lbList->SetCount(3);
  EXPECT_EQ(form_->lbList->Count(), 3);
  EXPECT_EQ(form_->lbList->ItemIndex(), -1);
  // Nothing is stored: the rows exist only as a count.
  EXPECT_TRUE(GetWindowLongA(form_->lbList->Handle(), GWL_STYLE) & LBS_NODATA);

  form_->Show();
  form_->lbList->Repaint();
  // The comparison is exact: a row asked for twice, out of order or before this point fails it.
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));

  form_->lbList->SetItemIndex(1);
  EXPECT_EQ(form_->lbList->ItemIndex(), 1);
  EXPECT_EQ(SendMessageA(form_->lbList->Handle(), LB_GETITEMHEIGHT, 0, 0),
            MulDiv(16, GetDeviceCaps(GetDC(nullptr), LOGPIXELSY), 96));
}

TEST_F(FormControlsTest, AListBoxKeyHandlerCanSwallowTheKey) {
  form_->lbList->SetCount(3);
  form_->lbList->SetItemIndex(0);
  std::vector<WORD> keys;
  // The handler gets the key by reference, and setting it to 0 swallows it. Delete is left as it
  // is, the down arrow is cleared.
  form_->lbList->OnKeyDown = [&](TObject*, WORD& key, TShiftState) {
    keys.push_back(key);
    if (key == VK_DOWN) key = 0;
  };
  SendMessageA(form_->lbList->Handle(), WM_KEYDOWN, VK_DELETE, 1);
  SendMessageA(form_->lbList->Handle(), WM_KEYDOWN, VK_DOWN, 1);
  EXPECT_EQ(keys, (std::vector<WORD>{VK_DELETE, VK_DOWN}));
  // The swallowed arrow did not move the selection.
  EXPECT_EQ(form_->lbList->ItemIndex(), 0);
}

TEST_F(FormControlsTest, AnExceptionInAHandlerIsShownAndTheProgramGoesOn) {
  struct Case {
    const char* message;
    const char* shown;
  };
  const Case cases[] = {{"could not bind", "could not bind."}, {"stopped!", "stopped!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    presenter_.shown.clear();
    // The exception must not leave Click: it has to end as an error box. "could not bind" gains a
    // period there, while "stopped!" keeps its ending, since "!" sorts before ".".
    form_->btnFail->OnClick = [&](TObject*) { throw std::runtime_error(c.message); };
    form_->btnFail->Click();
    EXPECT_EQ(presenter_.shown, (std::vector<ShownBox>{{ShownBox::kError, c.shown}}));
  }
  EXPECT_FALSE(Application.Terminated());
}

TEST_F(FormControlsTest, ClosingAFormThatIsNotTheMainFormHidesIt) {
  form_->Show();
  form_->Close();
  EXPECT_FALSE(form_->Visible());
  EXPECT_FALSE(Application.Terminated());
  // Minimize only, no maximize: the status window's border.
  LONG style = GetWindowLongA(form_->Handle(), GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & (WS_MAXIMIZEBOX | WS_THICKFRAME));
}

TEST_F(FormControlsTest, FocusStartsAtTheFirstTabStopAndComesBackOnActivation) {
  form_->Show();
  EXPECT_EQ(GetFocus(), form_->edText->Handle());
  form_->lbList->SetFocus();
  // The activation messages are sent by hand. Focus is on the list when the form is deactivated
  // and is then moved to the form itself, so the last check holds only if activation puts it back.
  SendMessageA(form_->Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
  SetFocus(form_->Handle());
  SendMessageA(form_->Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(GetFocus(), form_->lbList->Handle());
}

TEST_F(FormControlsTest, ALabelIsWidenedToItsTextButNeverNarrowedAndNeverWraps) {
  using nubrik::testing::ClientWidth;
  using nubrik::testing::TextExtent;
  const HWND narrow = form_->lblNarrow->Handle();
  const HWND wide = form_->lblWide->Handle();
  // The two labels must really lie on either side of their text's width, or the checks below would
  // prove nothing.
  ASSERT_GT(TextExtent(narrow), ScaleToScreen(20));
  ASSERT_LT(TextExtent(wide), ScaleToScreen(300));
  auto checkWidths = [&] {
    EXPECT_EQ(ClientWidth(narrow), TextExtent(narrow));
    EXPECT_EQ(ClientWidth(wide), ScaleToScreen(300));
  };
  checkWidths();
  for (HWND label : {narrow, wide}) {
    EXPECT_EQ(GetWindowLongA(label, GWL_STYLE) & SS_TYPEMASK, SS_LEFTNOWORDWRAP);
  }
  EXPECT_EQ(form_->lblNarrow->TextWidth(), TextExtent(narrow));

  // The anchors' pass after a size change keeps the widths.
  RECT client;
  GetClientRect(form_->Handle(), &client);
  // The size sent is the one the form already has, so only the layout pass is put to the test.
  SendMessageA(form_->Handle(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  checkWidths();

  // New text: wide enough for it again, never below the layout's width.
  form_->lblWide->SetText(std::string(80, 'W'));
  EXPECT_GT(TextExtent(wide), ScaleToScreen(300));
  EXPECT_EQ(ClientWidth(wide), TextExtent(wide));
  form_->lblNarrow->SetText("a");
  EXPECT_EQ(ClientWidth(narrow), ScaleToScreen(20));
}

TEST_F(FormControlsTest, TheDestructionEventRunsWhileTheControlsExist) {
  std::string seen;
  // reset() empties the smart pointer before it runs the deleter, so the handler could not reach
  // the form through form_ and needs this plain pointer.
  TTestForm* form = form_.get();
  form_->OnDestroy = [&seen, form](TObject*) { seen = form->edText->Text(); };
  form_->edText->SetText("still here");
  form_.reset();
  EXPECT_EQ(seen, "still here");
}

}  // namespace
}  // namespace nubrik::forms
