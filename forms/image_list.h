// An image list: equally sized images kept by the system's image-list
// control, handed out as icons.
#pragma once

#include <windows.h>
// After <windows.h>, which it needs.
#include <commctrl.h>

#include "forms/component.h"
#include "forms/icon.h"

namespace nubrik::forms {

class TImageList : public TComponent {
 public:
  explicit TImageList(TComponent* AOwner, int Width = 16, int Height = 16);
  ~TImageList() override;

  int Count() const;
  // Appends a copy of `icon`'s image; returns its index, or -1 when the
  // image cannot be added.
  int AddIcon(const TIcon& icon);
  // `icon` := a copy of the image at `index`; an index outside the list
  // gives no image, so `icon` becomes empty.
  void GetIcon(int index, TIcon& icon) const;

  HIMAGELIST Handle() const { return handle_; }

 private:
  HIMAGELIST handle_ = nullptr;
};

}  // namespace nubrik::forms
