// Serve mode with the certificate settings: a certificate that loads makes
// the links https:// and the port answer TLS beside plain HTTP; one that
// does not is said in one line and the run serves plain HTTP as before.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/serve_mode.h"
#include "platform/file_system.h"
#include "reach/file_url.h"
#include "settings/server_settings.h"
#include "support/fake_service.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "support/test_client.h"

namespace nubrik {
namespace {

// Records what serve mode reports and the link it hands over. Serving lasts while RunUntilQuit
// runs, and that returns as soon as whileServing does, so a test has to make its requests inside
// that callback.
class ServingFrontEnd final : public FrontEnd {
 public:
  // ShowMessage and ShowError both append here, so a test sees the texts and their order but not
  // which of the two calls brought them.
  std::vector<std::string> messages;
  LinkAddress link;
  std::function<void()> whileServing;

  void ShowMessage(const std::string&, const std::string& text) override {
    messages.push_back(text);
  }
  void ShowError(const std::string& message) override { messages.push_back(message); }
  Outcome RunSettings() override { return Outcome::kDone; }
  void SetCaption(const std::string&) override {}
  std::optional<WindowPosition> WindowPos() override { return std::nullopt; }
  void MoveWindow(const WindowPosition&) override {}
  void AcceptDroppedFiles(ServeState&) override {}
  void SetFileListCount(std::size_t) override {}
  // Copied out, so that the link can still be examined after RunServeMode has returned. Later
  // changes are ignored, which leaves the start-up link here.
  void AddressesReady(const ServeState& state) override { link = state.Link; }
  void ShowStartLine(const std::string&) override {}
  void LinkAddressChanged(const LinkAddress&, const std::string&) override {}
  void ShowServingLine(const std::string&) override {}
  void RunUntilQuit(ServeState&, bool) override {
    // Calling an empty std::function would throw, so without a callback serving just ends at once.
    if (whileServing) whileServing();
  }
  void Finish() override {}
};

TEST(ServeModeHttps, ACertificateThatLoadsTurnsHttpsOnAndOneThatDoesNotIsSaid) {
  testing::TempFolder folder;
  const testing::TestCertificates files = testing::MakeTestCertificates(folder);
  const std::string file = folder.WriteFile("a.txt", "the file");
  const std::string missing = folder.At("tls/missing.pem");
  struct Case {
    const char* name;
    std::string certificate;
    std::string key;
    // The setting given to the run, not its result: with a broken certificate this is true while
    // served is false.
    bool https;
    std::string message;  // empty: none
    bool served;          // over TLS
  };
  const std::string plain = "。HTTPSなしで公開します";
  // An empty key means that the key is looked for in the certificate's own file, so that row's
  // message names the certificate file as the unreadable key file. With HTTPS off, even a missing
  // certificate file brings no message.
  const Case cases[] = {
      {"no certificate", "", "", true, "", false},
      {"certificate and key", files.certificateFile, files.keyFile, true, "", true},
      {"HTTPS off", files.certificateFile, files.keyFile, false, "", false},
      {"HTTPS off ignores a missing file", missing, files.keyFile, false, "", false},
      {"no certificate file", missing, files.keyFile, true,
       "証明書ファイル " + missing + " を読めません" + plain, false},
      {"no key file", files.certificateFile, missing, true,
       "鍵ファイル " + missing + " を読めません" + plain, false},
      {"no key in the certificate's file", files.certificateFile, "", true,
       "鍵ファイル " + files.certificateFile + " を読めません" + plain, false},
      {"another key", files.certificateFile, files.otherKeyFile, true,
       "鍵ファイル " + files.otherKeyFile + " は証明書ファイル " + files.certificateFile +
           " の鍵ではありません" + plain,
       false},
  };
  // Serve mode changes the current folder to the one it serves, here the temporary one, so it is
  // put back after each run to let that folder be removed.
  const std::string current = platform::Files().CurrentFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings are global, so each case starts from the defaults and takes nothing over from
    // the one before.
    ServerSettings = ServerSettingsRecord{};
    ServerSettings.Port = testing::UnusedLoopbackPort();
    ServerSettings.Address = "127.0.0.1";
    // With mapping on and no fake router, the test harness would make the run fail before serving.
    ServerSettings.PortMapping = false;
    ServerSettings.CertificateFile = c.certificate;
    ServerSettings.KeyFile = c.key;
    ServerSettings.HTTPS = c.https;
    ServingFrontEnd frontEnd;
    testing::TlsExchange secure;
    std::string answer;
    frontEnd.whileServing = [&] {
      const std::string request = "GET /a.txt HTTP/1.1\r\n\r\n";
      // A server without TLS waits for a request line that never comes.
      testing::TlsClientOptions options;
      // Seven of the eight cases come this way, each waiting out its limit, so one second keeps
      // the test short.
      if (!c.served) options.timeoutSeconds = 1;
      secure = testing::TlsFetch(ServerSettings.Port, files.authorityFile, request, options);
      answer = testing::Fetch(ServerSettings.Port, request);
    };
    RunRequest request;
    request.Paths = {file};
    EXPECT_EQ(RunServeMode(request, frontEnd), Outcome::kDone);
    platform::Files().SetCurrentFolder(current);
    // Comparing the whole list also catches a second message, or one in a case that should be
    // silent.
    EXPECT_EQ(frontEnd.messages,
              c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    const std::string port = std::to_string(ServerSettings.Port);
    EXPECT_EQ(MakeFileURL(frontEnd.link, "a.txt"),
              (c.served ? "https://127.0.0.1:" : "http://127.0.0.1:") + port + "/a.txt");
    EXPECT_EQ(secure.handshake, c.served);
    if (c.served) {
      EXPECT_EQ(testing::Split(secure.answer).body, "the file");
    }
    // Plain HTTP from this machine is served in every case.
    EXPECT_EQ(testing::Split(answer).body, "the file");
  }
  // Later tests in the same program read these settings too.
  ServerSettings = ServerSettingsRecord{};
}

TEST(ServeModeHttps, TheLinksPortIsLeftOutOnlyWhereTheSchemeImpliesIt) {
  struct Case {
    bool https;
    std::uint16_t port;
    const char* url;
  };
  // Each scheme is tried with the other's default port as well: 443 is left out after https but
  // kept after http, and 80 the other way round.
  const Case cases[] = {
      {true, 443, "https://h/a.txt"},       {true, 80, "https://h:80/a.txt"},
      {true, 8080, "https://h:8080/a.txt"}, {false, 80, "http://h/a.txt"},
      {false, 443, "http://h:443/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    LinkAddress link{"h", c.port};
    link.Https = c.https;
    EXPECT_EQ(MakeFileURL(link, "a.txt"), c.url);
  }
}

}  // namespace
}  // namespace nubrik
