/*
 * Wraps a native image list that lives as long as the component and exchanges images with TIcon;
 * without a native list, Count gives 0 and AddIcon -1.
 */
#include "forms/image_list.h"

namespace nubrik::forms {

TImageList::TImageList(TComponent* AOwner, int Width, int Height)
    : TComponent(AOwner), handle_(ImageList_Create(Width, Height, ILC_COLOR32 | ILC_MASK, 4, 4)) {}

TImageList::~TImageList() {
  if (handle_) ImageList_Destroy(handle_);
}

int TImageList::Count() const { return handle_ ? ImageList_GetImageCount(handle_) : 0; }

int TImageList::AddIcon(const TIcon& icon) {
  if (!handle_ || icon.Empty()) return -1;
  return ImageList_AddIcon(handle_, icon.Handle());
}

void TImageList::GetIcon(int index, TIcon& icon) const {
  HICON image = nullptr;
  if (handle_ && index >= 0 && index < Count())
    image = ImageList_GetIcon(handle_, index, ILD_NORMAL);
  // ImageList_GetIcon creates a new icon, whose ownership passes to `icon` here.
  icon.SetHandle(image);
}

}  // namespace nubrik::forms
