/*
 * Runs command lines through ParseConsoleOptions and compares each result with an expected text,
 * in builds other than Windows. Outcome flattens a parse into one line with a fixed order, so a
 * table row needs just an argument list and a string, and a setting that turns up unasked fails
 * the row as surely as a missing one. The rows cover accepted forms, limits, precedence between
 * options and the exact error messages. A second test looks for a handwritten list of options in
 * the text of ConsoleUsage, so a new option has to be added there as well as to the table.
 */
#ifndef _WIN32
#include "app/posix/console_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubrik {
namespace {

// What a command line comes to, in one line: "error: ...", "help",
// "version", "settings", or the paths and every setting the run was given.
std::string Outcome(const std::vector<std::string>& arguments) {
  const ParsedCommandLine parsed = ParseConsoleOptions(arguments);
  // An empty Options is how a parse reports failure, and Error is read in that case alone. This
  // comes before the help check because an error beats help: "--help --bogus" is expected to give
  // the unknown option error, not "help".
  if (!parsed.Options) return "error: " + parsed.Error;
  const ConsoleOptions& options = *parsed.Options;
  // The action is looked at before the run request, so whatever else was on the line drops out of
  // the text: "-p 8080 --version" comes to plain "version". When both are asked for, as in "-Vh",
  // the parser is expected to settle on help.
  if (options.Do == ConsoleOptions::Action::kShowHelp) return "help";
  if (options.Do == ConsoleOptions::Action::kShowVersion) return "version";
  const RunRequest& run = options.Run;
  std::string text;
  // A successful parse without paths means the settings mode. The settings below are still
  // appended to this word, so a value that the parser filled in by itself would turn the expected
  // "settings" of the empty command line into something longer and fail that row.
  if (run.Paths.empty()) {
    text = "settings";
  } else {
    text = "paths";
    // The brackets keep blanks and empty arguments visible: the arguments "a.txt", "dir" and ""
    // give "paths <a.txt> <dir> <>". Paths keep their order on the command line, even with options
    // between them.
    for (const auto& path : run.Paths) text += " <" + path + ">";
  }
  if (run.Port) text += " port=" + std::to_string(*run.Port);
  // The switch has three states: on, off and not given. Testing the optional first and its value
  // second keeps "--no-subfolders", which prints "subfolders=0", apart from a line that never
  // mentions subfolders, which prints nothing.
  if (run.SubFolder) text += std::string(" subfolders=") + (*run.SubFolder ? "1" : "0");
  if (run.MakeIndex) text += std::string(" index=") + (*run.MakeIndex ? "1" : "0");
  if (run.GetIPURL) text += " ip-url=" + *run.GetIPURL;
  if (run.Address) text += " address=<" + *run.Address + ">";
  // "--lan" shows up twice, as "address=<>" from the line above and as "lan" here, because the
  // parser is expected to set an empty Address along with the host source. A plain "--address"
  // sets the address and leaves this word out.
  if (run.HostSource == LinkHostSource::kLan) text += " lan";
  if (run.PortMapping) text += std::string(" map=") + (*run.PortMapping ? "1" : "0");
  // Presence is tested, not the number, so an explicit 0 is printed as "max-per-address=0" and
  // stays distinct from an option that was not given. The rate limits below work the same way.
  if (run.MaxConnectionsPerAddress) {
    text += " max-per-address=" + std::to_string(*run.MaxConnectionsPerAddress);
  }
  // The rate is printed after its suffix has been applied, in units of 1024: "512K" gives 512 *
  // 1024 = 524288 and "20M" gives 20 * 1048576 = 20971520.
  if (run.MaxRate) text += " max-rate=" + std::to_string(*run.MaxRate);
  if (run.MaxRatePerAddress) text += " per-address=" + std::to_string(*run.MaxRatePerAddress);
  // This flag is held by the options themselves, not by the run request. Its place in the text is
  // fixed here, so "--lan --qr -p 9000 --index a b" still ends in "lan qr", with the port and
  // index first.
  if (options.ShowQrCodes) text += " qr";
  if (run.NewSecret) text += " secret";
  // Certificate and key are printed independently, as the parser accepts one without the other: "a
  // --cert=/etc/x/full chain.pem" yields a cert and no key. Whether the two belong together is not
  // decided at this stage. Nor does "--no-https" remove a certificate given beside it.
  if (run.CertificateFile) text += " cert=<" + *run.CertificateFile + ">";
  if (run.KeyFile) text += " key=<" + *run.KeyFile + ">";
  if (run.Https) text += std::string(" https=") + (*run.Https ? "1" : "0");
  return text;
}

TEST(ConsoleOptions, EachCommandLineAndWhatItComesTo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  };
  // Several rows sit on a limit. 18446744073709551615 is 2^64 - 1 and passes as a rate, while one
  // more is refused. 17592186044416M is 2^44 * 2^20 = 2^64, so it must be refused for the product
  // although the number itself fits. The connection count stops at 2147483647, or 2^31 - 1. "-p --
  // a" shows that an option waiting for a value takes even "--" as that value. An empty value
  // after "--port=" is reported as a bad port, but after "--cert=" as an empty value.
  const Case cases[] = {
      // As before: paths only, or nothing at all for the settings mode.
      {{}, "settings"},
      {{"a.txt"}, "paths <a.txt>"},
      {{"a.txt", "dir", ""}, "paths <a.txt> <dir> <>"},
      {{"-"}, "paths <->"},
      // Help and version, also beside other options and paths.
      {{"-h"}, "help"},
      {{"--help"}, "help"},
      {{"a.txt", "--help", "--qr"}, "help"},
      {{"-V"}, "version"},
      {{"--version"}, "version"},
      {{"-Vh"}, "help"},
      {{"-p", "8080", "--version"}, "version"},
      // The port, in every form.
      {{"-p", "8080", "a"}, "paths <a> port=8080"},
      {{"-p8080", "a"}, "paths <a> port=8080"},
      {{"--port", "1", "a"}, "paths <a> port=1"},
      {{"--port=65535", "a"}, "paths <a> port=65535"},
      {{"a", "-p", "80", "b"}, "paths <a> <b> port=80"},
      {{"-p", "81", "-p", "82", "a"}, "paths <a> port=82"},
      // The settings for this run; the last of two opposites wins.
      {{"--subfolders", "a"}, "paths <a> subfolders=1"},
      {{"--no-subfolders", "a"}, "paths <a> subfolders=0"},
      {{"--subfolders", "--no-subfolders", "a"}, "paths <a> subfolders=0"},
      {{"--index", "a"}, "paths <a> index=1"},
      {{"--no-index", "--index", "a"}, "paths <a> index=1"},
      {{"--no-index", "a"}, "paths <a> index=0"},
      {{"--ip-url", "http://127.0.0.1:8081/ip.php", "a"},
       "paths <a> ip-url=http://127.0.0.1:8081/ip.php"},
      {{"--ip-url=http://h/ip.php?a=b", "a"}, "paths <a> ip-url=http://h/ip.php?a=b"},
      // The address in links.
      {{"--address", "files.example.org", "a"}, "paths <a> address=<files.example.org>"},
      {{"--address=203.0.113.9:8123", "a"}, "paths <a> address=<203.0.113.9:8123>"},
      {{"--address", "[2001:db8::1]:8443", "a"}, "paths <a> address=<[2001:db8::1]:8443>"},
      {{"--lan", "a"}, "paths <a> address=<> lan"},
      {{"--qr", "a"}, "paths <a> qr"},
      // The most connections of one address.
      {{"--max-per-address", "4", "a"}, "paths <a> max-per-address=4"},
      {{"--max-per-address=0", "a"}, "paths <a> max-per-address=0"},
      {{"--max-per-address", "2147483647", "a"}, "paths <a> max-per-address=2147483647"},
      {{"a", "--secret"}, "paths <a> secret"},
      // Port mapping on the router for this run.
      {{"--no-map", "a"}, "paths <a> map=0"},
      {{"--map", "a"}, "paths <a> map=1"},
      {{"--no-map", "a", "--map"}, "paths <a> map=1"},
      {{"--lan", "--qr", "-p", "9000", "--index", "a", "b"},
       "paths <a> <b> port=9000 index=1 address=<> lan qr"},
      // Speed limits: bytes per second, K and M as curl takes them, 0 for none.
      {{"--max-rate", "500000", "a"}, "paths <a> max-rate=500000"},
      {{"--max-rate=512K", "a"}, "paths <a> max-rate=524288"},
      {{"--max-rate", "512k", "a"}, "paths <a> max-rate=524288"},
      {{"--max-rate", "20M", "a"}, "paths <a> max-rate=20971520"},
      {{"--max-rate", "2m", "--max-rate", "0", "a"}, "paths <a> max-rate=0"},
      {{"--max-rate-per-address", "1M", "a"}, "paths <a> per-address=1048576"},
      {{"--max-rate-per-address=100", "--max-rate", "1K", "a"},
       "paths <a> max-rate=1024 per-address=100"},
      {{"--max-rate", "18446744073709551615", "a"}, "paths <a> max-rate=18446744073709551615"},
      // HTTPS: the certificate and key for this run, HTTPS asked for, or off.
      {{"--cert", "c.pem", "--key=k.pem", "a"}, "paths <a> cert=<c.pem> key=<k.pem>"},
      {{"a", "--cert=/etc/x/full chain.pem"}, "paths <a> cert=</etc/x/full chain.pem>"},
      {{"--cert", "1.pem", "--cert", "2.pem", "a"}, "paths <a> cert=<2.pem>"},
      {{"--no-https", "--cert", "c.pem", "a"}, "paths <a> cert=<c.pem> https=0"},
      {{"--cert", "", "a"}, "error: nubrik: --cert の値が空です"},
      {{"--key=", "a"}, "error: nubrik: --key の値が空です"},
      {{"a", "--cert"}, "error: nubrik: --cert には値が必要です"},
      {{"--no-https=0", "a"}, "error: nubrik: --no-https は値を取りません"},
      {{"--https", "a"}, "paths <a> https=1"},
      {{"--no-https", "--https", "a"}, "paths <a> https=1"},
      {{"--https", "--no-https", "a"}, "paths <a> https=0"},
      {{"--https=1", "a"}, "error: nubrik: --https は値を取りません"},
      // "--" ends the options: what follows is a path, whatever it looks like.
      {{"--", "-p"}, "paths <-p>"},
      {{"--", "--"}, "paths <-->"},
      {{"--qr", "--", "--help", "-x"}, "paths <--help> <-x> qr"},
      {{"-p", "--", "a"}, "error: nubrik: -p の値 '--' は 1 から 65535 のポート番号ではありません"},
      // Unknown options: exact names only, no abbreviations, no other case.
      {{"--bogus", "a"}, "error: nubrik: 不明なオプションです: --bogus"},
      {{"--ver"}, "error: nubrik: 不明なオプションです: --ver"},
      {{"--Port", "80", "a"}, "error: nubrik: 不明なオプションです: --Port"},
      {{"--bogus=1", "a"}, "error: nubrik: 不明なオプションです: --bogus"},
      {{"-x", "a"}, "error: nubrik: 不明なオプションです: -x"},
      {{"-hx"}, "error: nubrik: 不明なオプションです: -x"},
      {{"---", "a"}, "error: nubrik: 不明なオプションです: ---"},
      {{"--help", "--bogus"}, "error: nubrik: 不明なオプションです: --bogus"},
      // A value missing, or one where none belongs.
      {{"-p"}, "error: nubrik: -p には値が必要です"},
      {{"a", "--port"}, "error: nubrik: --port には値が必要です"},
      {{"-hp"}, "error: nubrik: -p には値が必要です"},
      {{"--ip-url"}, "error: nubrik: --ip-url には値が必要です"},
      {{"a", "--address"}, "error: nubrik: --address には値が必要です"},
      {{"--qr=1", "a"}, "error: nubrik: --qr は値を取りません"},
      {{"--help=yes"}, "error: nubrik: --help は値を取りません"},
      {{"--lan=", "a"}, "error: nubrik: --lan は値を取りません"},
      {{"--no-map=1", "a"}, "error: nubrik: --no-map は値を取りません"},
      {{"--secret=abc", "a"}, "error: nubrik: --secret は値を取りません"},
      // Bad values.
      {{"-p", "0", "a"}, "error: nubrik: -p の値 '0' は 1 から 65535 のポート番号ではありません"},
      {{"-p", "65536", "a"},
       "error: nubrik: -p の値 '65536' は 1 から 65535 のポート番号ではありません"},
      {{"-pabc", "a"}, "error: nubrik: -p の値 'abc' は 1 から 65535 のポート番号ではありません"},
      {{"--port=-1", "a"},
       "error: nubrik: --port の値 '-1' は 1 から 65535 のポート番号ではありません"},
      {{"--port", "0x50", "a"},
       "error: nubrik: --port の値 '0x50' は 1 から 65535 のポート番号ではありません"},
      {{"--port", " 80", "a"},
       "error: nubrik: --port の値 ' 80' は 1 から 65535 のポート番号ではありません"},
      {{"--port=", "a"},
       "error: nubrik: --port の値 '' は 1 から 65535 のポート番号ではありません"},
      {{"--ip-url=", "a"}, "error: nubrik: --ip-url の値が空です"},
      {{"--address", "a b", "a"},
       "error: nubrik: --address の値 'a b' は HOST[:PORT] の形ではありません"},
      {{"--address=host:0", "a"},
       "error: nubrik: --address の値 'host:0' は HOST[:PORT] の形ではありません"},
      {{"--address", "::1", "a"},
       "error: nubrik: --address の値 '::1' は HOST[:PORT] の形ではありません"},
      {{"--address=", "a"}, "error: nubrik: --address の値 '' は HOST[:PORT] の形ではありません"},
      {{"--address", "0x7f000001", "a"},
       "error: nubrik: --address の値 '0x7f000001' は HOST[:PORT] の形ではありません"},
      {{"--max-per-address", "-1", "a"},
       "error: nubrik: --max-per-address の値 '-1' は 0 以上の整数ではありません"},
      {{"--max-per-address", "2147483648", "a"},
       "error: nubrik: --max-per-address の値 '2147483648' は 0 以上の整数ではありません"},
      {{"--max-per-address", "0x10", "a"},
       "error: nubrik: --max-per-address の値 '0x10' は 0 以上の整数ではありません"},
      {{"--max-per-address=", "a"},
       "error: nubrik: --max-per-address の値 '' は 0 以上の整数ではありません"},
      {{"a", "--max-rate"}, "error: nubrik: --max-rate には値が必要です"},
      {{"--max-rate", "", "a"},
       "error: nubrik: --max-rate の値 '' は 1 秒あたりのバイト数ではありません (K または M "
       "を付けられます)"},
      {{"--max-rate", "K", "a"},
       "error: nubrik: --max-rate の値 'K' は 1 秒あたりのバイト数ではありません (K または M "
       "を付けられます)"},
      {{"--max-rate", "1.5M", "a"},
       "error: nubrik: --max-rate の値 '1.5M' は 1 秒あたりのバイト数ではありません (K または M "
       "を付けられます)"},
      {{"--max-rate", "-1", "a"},
       "error: nubrik: --max-rate の値 '-1' は 1 秒あたりのバイト数ではありません (K または M "
       "を付けられます)"},
      {{"--max-rate=1G", "a"},
       "error: nubrik: --max-rate の値 '1G' は 1 秒あたりのバイト数ではありません (K または M "
       "を付けられます)"},
      {{"--max-rate=1KB", "a"},
       "error: nubrik: --max-rate の値 '1KB' は 1 秒あたりのバイト数ではありません (K または M "
       "を付けられます)"},
      {{"--max-rate-per-address", "18446744073709551616", "a"},
       "error: nubrik: --max-rate-per-address の値 '18446744073709551616' は 1 "
       "秒あたりのバイト数ではありません (K または M を付けられます)"},
      {{"--max-rate-per-address", "17592186044416M", "a"},
       "error: nubrik: --max-rate-per-address の値 '17592186044416M' は 1 "
       "秒あたりのバイト数ではありません (K または M を付けられます)"},
      // The first error is the one told.
      {{"--port", "x", "--bogus"},
       "error: nubrik: --port の値 'x' は 1 から 65535 のポート番号ではありません"},
      // Two ways to choose the address at once.
      {{"--lan", "--address", "h", "a"},
       "error: nubrik: --address と --lan は同時に指定できません"},
      {{"--address", "h", "--lan", "a"},
       "error: nubrik: --address と --lan は同時に指定できません"},
      // Options alone: there is nothing to publish, and they would be lost
      // on the settings mode.
      {{"--qr"}, "error: nubrik: 公開するパスを指定してください"},
      {{"--secret"}, "error: nubrik: 公開するパスを指定してください"},
      {{"-p", "8080"}, "error: nubrik: 公開するパスを指定してください"},
      {{"--"}, "error: nubrik: 公開するパスを指定してください"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& argument : c.arguments) line += " [" + argument + "]";
    // The trace shows the arguments in brackets, so a failing row can be told by its input even
    // when an argument is empty or starts with a blank: "nubrik [--port] [ 80] [a]".
    SCOPED_TRACE("nubrik" + line);
    EXPECT_EQ(Outcome(c.arguments), c.expected);
  }
}

// The strings are searched for with their value names, such as "--port N", so rewording a
// placeholder in the usage breaks this test too. An entry for "--no-index" does not satisfy
// "--index", since the two dashes must come directly before the word. The lone "--" is searched
// for with its line break, indentation and trailing blanks, because the bare dashes occur in the
// long options as well.
TEST(ConsoleOptions, UsageNamesEveryOption) {
  const std::string usage = ConsoleUsage();
  for (const char* option : {"-h, --help",
                             "-V, --version",
                             "-p, --port N",
                             "--subfolders",
                             "--no-subfolders",
                             "--index",
                             "--no-index",
                             "--ip-url URL",
                             "--address HOST[:PORT]",
                             "--lan",
                             "--max-per-address N",
                             "--max-rate RATE",
                             "--max-rate-per-address RATE",
                             "--map",
                             "--no-map",
                             "--qr",
                             "--secret",
                             "--cert FILE",
                             "--key FILE",
                             "--https",
                             "--no-https",
                             "\n      --  "}) {
    SCOPED_TRACE(option);
    EXPECT_NE(usage.find(option), std::string::npos);
  }
}

}  // namespace
}  // namespace nubrik
#endif
