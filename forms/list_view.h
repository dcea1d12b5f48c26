// A list view of the common controls in report view (rows under column
// headers), virtual like the list box: it stores no rows, holds a count and
// asks OnData for the text of a cell when it draws it. At most one row is
// selected, and the whole row shows it.
#pragma once

#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "forms/control.h"

namespace nubrik::forms {

struct TListColumn {
  std::string Caption;  // ANSI code page
  int Width = 64;       // 96-dpi pixels
  bool AlignRight = false;
};

// Column 0 is the first column.
using TLVGetDataEvent =
    std::function<void(TObject* Sender, int Item, int Column, std::string& Data)>;

class TListView : public TControl {
 public:
  TListView(TForm* AOwner, const TControlLayout& layout);

  // Set before the form is realized.
  std::vector<TListColumn> Columns;
  TLVGetDataEvent OnData;

  int Count() const;
  // Keeps the scroll position; a selection beyond the new count goes.
  void SetCount(int count);
  int ItemIndex() const;  // -1: nothing selected
  void SetItemIndex(int index);
  // Draws the rows again, asking OnData for each visible cell.
  void Repaint();
  // A cell's text as the control shows it (what OnData gave).
  std::string CellText(int item, int column) const;

 protected:
  const char* WindowClass() const override { return WC_LISTVIEWA; }
  DWORD Style() const override;
  DWORD ExStyle() const override { return WS_EX_CLIENTEDGE; }
  void HandleCreated() override;
  bool Notify(NMHDR& header, LRESULT& result) override;
};

}  // namespace nubrik::forms
