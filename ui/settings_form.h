// USettings: the settings dialog, the main window when the program starts
// without arguments. It keeps no state of its own: the controls are filled
// from ServerSettings and written back to it by OK.
#pragma once

#include "forms/form.h"
#include "forms/std_controls.h"

namespace nubrik::ui {

class TfrmSettings : public forms::TForm {
 public:
  explicit TfrmSettings(forms::TComponent* AOwner);

  forms::TLabel* Label1;
  forms::TEdit* edGetIPURL;
  forms::TLabel* Label2;
  forms::TEdit* edPort;
  forms::TCheckBox* cbSubFolder;
  forms::TButton* btnTestGetIP;
  forms::TButton* btnOK;
  forms::TButton* btnCancel;
  forms::TCheckBox* cbMakeIndex;

  void FormCreate(forms::TObject* Sender);
  void FormDestroy(forms::TObject* Sender);
  void btnOKClick(forms::TObject* Sender);
  void btnCancelClick(forms::TObject* Sender);
  void edPortKeyPress(forms::TObject* Sender, char& Key);
  void btnTestGetIPClick(forms::TObject* Sender);
};

extern TfrmSettings* frmSettings;

}  // namespace nubrik::ui
