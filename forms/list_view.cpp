/*
 * Drives a virtual report-style list view through window messages. The control keeps the row count
 * and the selection but no text: it asks with LVN_GETDISPINFOA, which the form passes to Notify,
 * and Notify answers from OnData. Columns is read once, when the window is created, so later
 * changes to it do not reach the control.
 */
#include "forms/list_view.h"

#include "forms/scaling.h"

namespace nubrik::forms {

TListView::TListView(TForm* AOwner, const TControlLayout& layout) : TControl(AOwner, layout, {}) {
  // The window class comes from the common controls, registered here.
  INITCOMMONCONTROLSEX classes{};
  classes.dwSize = sizeof classes;
  classes.dwICC = ICC_LISTVIEW_CLASSES;
  InitCommonControlsEx(&classes);
}

DWORD TListView::Style() const {
  return LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER;
}

void TListView::HandleCreated() {
  SendMessageA(Handle(), LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  for (std::size_t index = 0; index < Columns.size(); ++index) {
    TListColumn& column = Columns[index];
    LVCOLUMNA entry{};
    entry.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    // The control keeps its leftmost column left-aligned, so AlignRight is honoured from index 1
    // on.
    entry.fmt = column.AlignRight && index > 0 ? LVCFMT_RIGHT : LVCFMT_LEFT;
    entry.cx = ScaleToScreen(column.Width);
    entry.pszText = column.Caption.data();
    entry.iSubItem = static_cast<int>(index);
    SendMessageA(Handle(), LVM_INSERTCOLUMNA, index, reinterpret_cast<LPARAM>(&entry));
  }
}

int TListView::Count() const {
  return static_cast<int>(SendMessageA(Handle(), LVM_GETITEMCOUNT, 0, 0));
}

void TListView::SetCount(int count) {
  // The flags also keep the visible rows from all being redrawn, so changed data under an equal
  // count needs Repaint.
  SendMessageA(Handle(), LVM_SETITEMCOUNT, count, LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
  // With row 4 selected, a new count of 3 clears the selection; with none selected, -1 is below
  // any valid count.
  if (ItemIndex() >= count) SetItemIndex(-1);
}

int TListView::ItemIndex() const {
  return static_cast<int>(
      SendMessageA(Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void TListView::SetItemIndex(int index) {
  LVITEMA state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  // Clears every row's selection first (-1 stands for all rows).
  SendMessageA(Handle(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
               reinterpret_cast<LPARAM>(&state));
  if (index < 0) return;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(Handle(), LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&state));
}

void TListView::Repaint() { InvalidateRect(Handle(), nullptr, FALSE); }

std::string TListView::CellText(int item, int column) const {
  char text[512] = {};
  LVITEMA entry{};
  entry.iSubItem = column;
  entry.pszText = text;
  entry.cchTextMax = sizeof text;
  const LRESULT length =
      SendMessageA(Handle(), LVM_GETITEMTEXTA, item, reinterpret_cast<LPARAM>(&entry));
  return std::string(entry.pszText, static_cast<std::size_t>(length));
}

bool TListView::Notify(NMHDR& header, LRESULT& result) {
  if (header.code != LVN_GETDISPINFOA) return false;
  LVITEMA& item = reinterpret_cast<NMLVDISPINFOA&>(header).item;
  // Text is written only when asked for and when there is room for at least the terminator;
  // without OnData the cell is empty.
  if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
    std::string text;
    if (OnData) OnData(this, item.iItem, item.iSubItem, text);
    // Cut to the room the control gives, never inside a double-byte character.
    std::size_t room = static_cast<std::size_t>(item.cchTextMax) - 1;
    std::size_t length = 0;
    while (length < text.size()) {
      const std::size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[length])) ? 2 : 1;
      // With cchTextMax 6, room is 5: three double-byte characters advance length to 2, then 4,
      // and stop there because 6 exceeds 5. The second test drops a lead byte that ends the text
      // without its partner.
      if (length + step > room || length + step > text.size()) break;
      length += step;
    }
    text.copy(item.pszText, length);
    item.pszText[length] = '\0';
  }
  result = 0;
  return true;
}

}  // namespace nubrik::forms
