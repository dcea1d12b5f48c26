/*
 * Asks for the server's settings line by line on a text stream and stores them when the user
 * confirms. The answers collect in local copies, each question offering the current value as its
 * default, and reach ServerSettings and the settings file only on "ok". Until then, "cancel" or
 * the end of the input leaves everything as it was.
 */
#include "app/console_settings.h"

#include <optional>
#include <string>

#include "app/console_text.h"
#include "common/app_info.h"
#include "common/text_to_int.h"
#include "reach/address_lookup.h"
#include "settings/server_settings.h"
#include "settings/settings_file.h"

namespace nubrik {
namespace {

// One run of the dialogue. It only borrows the streams and the front end, which must outlive it.
class SettingsDialogue {
 public:
  SettingsDialogue(std::istream& answers, std::ostream* prompts, FrontEnd& frontEnd)
      : answers_(answers), prompts_(prompts), frontEnd_(frontEnd) {}

  // kDone covers saving, cancelling and running out of input alike; kFailed means only that the
  // settings could not be written.
  Outcome Run() {
    std::string url = ServerSettings.GetIPURL;
    std::string portText = std::to_string(ServerSettings.Port);
    bool subFolder = ServerSettings.SubFolder;
    bool makeIndex = ServerSettings.MakeIndex;
    std::int32_t port = 0;

    if (!AskText("IP取得用URL:", &url, "IP取得用URLが入力されていません")) return Outcome::kDone;
    for (;;) {
      if (!AskText("HTTPポート:", &portText, "HTTPポート番号が入力されていません"))
        return Outcome::kDone;
      // Text that is no integer is reported and asked for again, with the stored port as the
      // default instead of the refused text.
      if (auto value = TextToInt(portText)) {
        port = *value;
        break;
      }
      frontEnd_.ShowError("'" + portText + "' is not a valid integer value");
      portText = std::to_string(ServerSettings.Port);
    }
    if (!AskYesNo("サブフォルダを公開対象に含める", &subFolder)) return Outcome::kDone;
    if (!AskYesNo("ルートにインデックスを作成", &makeIndex)) return Outcome::kDone;

    // After "test", or a word it does not know, the loop simply asks again; only "ok", "cancel" or
    // the end of input leaves it.
    for (;;) {
      std::string command;
      if (!Ask("OK / cancel / test: ", &command)) return Outcome::kDone;
      const std::string lowered = Lowered(command);
      if (lowered == "cancel") return Outcome::kDone;
      if (lowered == "test") {
        // As the dialog's button: the URL held in memory, not the answer.
        // What the service answered is shown, but never obeyed by a terminal.
        frontEnd_.ShowMessage(AppTitle(), WithControlsEscaped(FetchGlobalIP()));
      } else if (lowered == "ok") {
        ServerSettings.GetIPURL = url;
        // Keeps the low 16 bits of the integer: 8080 stays 8080, while 70000 becomes 4464.
        ServerSettings.Port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFF);
        ServerSettings.SubFolder = subFolder;
        ServerSettings.MakeIndex = makeIndex;
        try {
          SaveSettings();
        } catch (const SettingsWriteError& error) {
          frontEnd_.ShowError(error.what());
          return Outcome::kFailed;
        }
        return Outcome::kDone;
      }
    }
  }

 private:
  // One answer line, without its line end; false at the end of input.
  bool Ask(const std::string& prompt, std::string* answer) {
    // The prompt has no line end, so it has to be flushed to show before the read waits. Null
    // `prompts_` reads the answers silently.
    if (prompts_ != nullptr) *prompts_ << prompt << std::flush;
    if (!std::getline(answers_, *answer)) return false;
    // getline removes only the '\n'; input with CRLF line ends would otherwise leave "ok\r", which
    // matches no command.
    if (!answer->empty() && answer->back() == '\r') answer->pop_back();
    return true;
  }

  // A text setting: an empty answer keeps `value`; an empty result is refused
  // with `emptyMessage` and asked again.
  bool AskText(const std::string& label, std::string* value, const char* emptyMessage) {
    for (;;) {
      std::string answer;
      if (!Ask(label + " [" + *value + "] ", &answer)) return false;
      if (!answer.empty()) *value = answer;
      // Can fail only when the setting was empty to begin with and the answer is empty too.
      if (!value->empty()) return true;
      frontEnd_.ShowMessage(AppTitle(), emptyMessage);
    }
  }

  // An empty answer keeps `value`; anything but y, yes, n or no, in either case, repeats the
  // question.
  bool AskYesNo(const std::string& label, bool* value) {
    for (;;) {
      std::string answer;
      if (!Ask(label + " (y/n) [" + (*value ? "y" : "n") + "] ", &answer)) return false;
      const std::string lowered = Lowered(answer);
      if (lowered.empty()) return true;
      if (lowered == "y" || lowered == "yes") {
        *value = true;
        return true;
      }
      if (lowered == "n" || lowered == "no") {
        *value = false;
        return true;
      }
    }
  }

  // Changes only ASCII letters, whatever the locale; the bytes of Japanese UTF-8 text lie outside
  // A to Z and pass unchanged.
  static std::string Lowered(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }

  std::istream& answers_;
  // May be null: then no prompts are written, while messages and errors still go to the front end.
  std::ostream* prompts_;
  FrontEnd& frontEnd_;
};

}  // namespace

Outcome RunConsoleSettings(std::istream& answers, std::ostream* prompts, FrontEnd& frontEnd) {
  return SettingsDialogue(answers, prompts, frontEnd).Run();
}

}  // namespace nubrik
