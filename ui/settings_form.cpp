#include "ui/settings_form.h"

#include <cstdint>
#include <stdexcept>

#include "common/text_to_int.h"
#include "forms/application.h"
#include "forms/dialogs.h"
#include "reach/address_lookup.h"
#include "settings/server_settings.h"
#include "settings/settings_file.h"
#include "ui/texts.h"

namespace nubrik::ui {
namespace {

using forms::akBottom;
using forms::akRight;
using forms::TControlLayout;

// The layout in 96-dpi client pixels: left, top, width, height, tab order.
struct SettingsLayout {
  TControlLayout Label1{4, 8, 70, 12, -1};
  TControlLayout edGetIPURL{80, 4, 349, 20, 0};
  TControlLayout btnTestGetIP{432, 4, 53, 21, 3};
  TControlLayout Label2{12, 32, 62, 12, -1};
  TControlLayout edPort{80, 28, 61, 20, 1};
  TControlLayout cbSubFolder{4, 52, 193, 17, 2};
  TControlLayout cbMakeIndex{4, 72, 165, 17, 6};
  TControlLayout btnOK{352, 68, 65, 21, 4, akRight | akBottom};
  TControlLayout btnCancel{420, 68, 65, 21, 5, akRight | akBottom};
};
constexpr SettingsLayout kLayout;

forms::TFormLayout FormLayout() {
  forms::TFormLayout layout;
  layout.Caption = Ansi(texts::kSettingsCaption);
  layout.ClientWidth = 488;
  layout.ClientHeight = 94;
  layout.BorderStyle = forms::TFormBorderStyle::bsDialog;
  layout.Position = forms::TPosition::poScreenCenter;
  return layout;
}

// What the conversion of a text to a number raises: shown in the error box.
class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& text) : std::runtime_error(Message(text)) {}

 private:
  static std::string Message(const std::string& text) {
    std::string format = Ansi(texts::kNotAnInteger);
    std::size_t at = format.find("%s");
    return format.replace(at, 2, text);
  }
};

}  // namespace

TfrmSettings* frmSettings = nullptr;

TfrmSettings::TfrmSettings(forms::TComponent* AOwner) : forms::TForm(AOwner, FormLayout()) {
  using namespace forms;
  Label1 = new TLabel(this, kLayout.Label1, Ansi(texts::kGetIPURLLabel));
  edGetIPURL = new TEdit(this, kLayout.edGetIPURL);
  Label2 = new TLabel(this, kLayout.Label2, Ansi(texts::kPortLabel));
  edPort = new TEdit(this, kLayout.edPort);
  edPort->MaxLength = 5;
  edPort->ImeMode = TImeMode::imDisable;
  cbSubFolder = new TCheckBox(this, kLayout.cbSubFolder, Ansi(texts::kSubFolderCheck));
  btnTestGetIP = new TButton(this, kLayout.btnTestGetIP, Ansi(texts::kTestButton));
  btnOK = new TButton(this, kLayout.btnOK, Ansi(texts::kOKButton));
  btnCancel = new TButton(this, kLayout.btnCancel, Ansi(texts::kCancelButton));
  cbMakeIndex = new TCheckBox(this, kLayout.cbMakeIndex, Ansi(texts::kMakeIndexCheck));

  OnCreate = [this](TObject* sender) { FormCreate(sender); };
  OnDestroy = [this](TObject* sender) { FormDestroy(sender); };
  btnOK->OnClick = [this](TObject* sender) { btnOKClick(sender); };
  btnCancel->OnClick = [this](TObject* sender) { btnCancelClick(sender); };
  edPort->OnKeyPress = [this](TObject* sender, char& key) { edPortKeyPress(sender, key); };
  btnTestGetIP->OnClick = [this](TObject* sender) { btnTestGetIPClick(sender); };

  Realize();
}

void TfrmSettings::FormCreate(forms::TObject*) {
  edGetIPURL->SetText(ServerSettings.GetIPURL);
  edPort->SetText(std::to_string(ServerSettings.Port));
  cbSubFolder->SetChecked(ServerSettings.SubFolder);
  cbSubFolder->SetEnabled(true);
  cbMakeIndex->SetChecked(ServerSettings.MakeIndex);
}

void TfrmSettings::FormDestroy(forms::TObject*) {}

void TfrmSettings::btnOKClick(forms::TObject*) {
  if (edGetIPURL->Text().empty()) {
    forms::ShowMessage(Ansi(texts::kNoGetIPURL));
    return;
  }
  if (edPort->Text().empty()) {
    forms::ShowMessage(Ansi(texts::kNoPort));
    return;
  }
  // Taken as typed: not trimmed, not checked.
  ServerSettings.GetIPURL = edGetIPURL->Text();
  std::string portText = edPort->Text();
  std::optional<std::int32_t> port = TextToInt(portText);
  if (!port) throw EConvertError(portText);
  // No range check: the low 16 bits, so 70000 becomes 4464.
  ServerSettings.Port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(*port));
  ServerSettings.SubFolder = cbSubFolder->Checked();
  ServerSettings.MakeIndex = cbMakeIndex->Checked();
  // A write error ends the handler here, so the dialog stays open.
  SaveSettings();
  forms::Application.Terminate();
}

void TfrmSettings::btnCancelClick(forms::TObject*) { forms::Application.Terminate(); }

void TfrmSettings::edPortKeyPress(forms::TObject*, char& Key) {
  // Digits, backspace and DEL only; the control characters of Ctrl+C, Ctrl+V
  // and Ctrl+X go too, so those shortcuts do nothing here.
  auto code = static_cast<unsigned char>(Key);
  bool passes = code == 8 || code == 127 || (code >= '0' && code <= '9');
  if (!passes) Key = 0;
}

void TfrmSettings::btnTestGetIPClick(forms::TObject*) {
  // The URL held in memory, not the one in the box: the box's edits count
  // only after OK.
  HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  std::string address = FetchGlobalIP();
  SetCursor(previous);
  forms::ShowMessage(address);
}

}  // namespace nubrik::ui
