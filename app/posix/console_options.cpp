/*
 * Turns the argument list into either options to act on or one error line. Parser::Run walks the
 * arguments once and sends each to the path list, TakeLong or TakeShortGroup; these two look the
 * option up in kOptions and hand it with its value to Apply, which records it. NextArgument moves
 * the same index as the walk, so a value is not read again as an option. A non-empty error_ stops
 * the walk; otherwise Finish settles what depends on several options together.
 */
#include "app/posix/console_options.h"

#include <cstdint>
#include <optional>

#include "common/plain_numbers.h"
#include "common/port_number.h"
#include "reach/link_address.h"

namespace nubrik {
namespace {

// Our own loop rather than getopt_long: every error must name the argument
// that caused it in one line, and the parser keeps no global state.

enum class Option {
  kHelp,
  kVersion,
  kPort,
  kSubFolders,
  kNoSubFolders,
  kIndex,
  kNoIndex,
  kIpUrl,
  kAddress,
  kLan,
  kMaxPerAddress,
  kMap,
  kNoMap,
  kMaxRate,
  kMaxRatePerAddress,
  kQr,
  kSecret,
  kCert,
  kKey,
  kHttps,
  kNoHttps,
};

// takesValue decides whether the text or argument that follows belongs to the option, so a wrong
// flag here shifts the reading of what comes after it.
struct OptionSpec {
  const char* longName;
  char shortName;  // 0: none
  bool takesValue;
  Option option;
};

// A new option needs an Option value, a row here, a case in Apply and a line in ConsoleUsage,
// whose text is not made from this table.
constexpr OptionSpec kOptions[] = {
    {"help", 'h', false, Option::kHelp},
    {"version", 'V', false, Option::kVersion},
    {"port", 'p', true, Option::kPort},
    {"subfolders", 0, false, Option::kSubFolders},
    {"no-subfolders", 0, false, Option::kNoSubFolders},
    {"index", 0, false, Option::kIndex},
    {"no-index", 0, false, Option::kNoIndex},
    {"ip-url", 0, true, Option::kIpUrl},
    {"address", 0, true, Option::kAddress},
    {"lan", 0, false, Option::kLan},
    {"max-per-address", 0, true, Option::kMaxPerAddress},
    {"map", 0, false, Option::kMap},
    {"no-map", 0, false, Option::kNoMap},
    {"max-rate", 0, true, Option::kMaxRate},
    {"max-rate-per-address", 0, true, Option::kMaxRatePerAddress},
    {"qr", 0, false, Option::kQr},
    {"secret", 0, false, Option::kSecret},
    {"cert", 0, true, Option::kCert},
    {"key", 0, true, Option::kKey},
    {"https", 0, false, Option::kHttps},
    {"no-https", 0, false, Option::kNoHttps},
};

// Matches whole names: "sub" does not find "subfolders".
const OptionSpec* FindLong(const std::string& name) {
  for (const auto& spec : kOptions) {
    if (name == spec.longName) return &spec;
  }
  return nullptr;
}

const OptionSpec* FindShort(char name) {
  for (const auto& spec : kOptions) {
    // Rows without a short name hold 0; the first test keeps a NUL character in an argument from
    // matching them.
    if (spec.shortName != 0 && spec.shortName == name) return &spec;
  }
  return nullptr;
}

std::string ErrorLine(const std::string& text) { return "nubrik: " + text; }

// Decimal digits only, 0 to 2147483647.
std::optional<int> ParseCount(const std::string& text) {
  // The limit keeps the cast to int below within range.
  const auto value = ParseDecimal(text, INT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// Bytes per second, with an optional K or M for KiB or MiB, as curl's
// --limit-rate takes it: 500000, 512K, 20M. Nothing for any other text or
// a value beyond 64 bits.
std::optional<std::uint64_t> ParseRate(const std::string& text) {
  std::uint64_t unit = 1;
  std::string digits = text;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'K':
      case 'k':
        unit = 1024;
        break;
      case 'M':
      case 'm':
        unit = 1024 * 1024;
        break;
      default:
        break;
    }
    // Without a suffix the last character is part of the number, or an error for ParseDecimal to
    // find, so it stays.
    if (unit != 1) digits.pop_back();
  }
  // Dividing the limit by the unit keeps the product below within 64 bits: with K the number may
  // be at most 18014398509481983. "512K" gives 512 * 1024 = 524288.
  const auto value = ParseDecimal(digits, UINT64_MAX / unit);
  if (!value) return std::nullopt;
  return *value * unit;
}

// Holds a reference to the arguments, so they must outlive the parser.
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  ParsedCommandLine Run() {
    bool optionsEnded = false;
    // The loop header has no step because next_ moves both here and in NextArgument. The walk ends
    // at the first bad argument, so that is the one reported.
    for (next_ = 0; next_ < arguments_.size() && error_.empty();) {
      const std::string& argument = arguments_[next_++];
      // A lone "-" and an empty argument count as paths, and after "--" so does "-p".
      if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
        options_.Run.Paths.push_back(argument);
      } else if (argument == "--") {
        optionsEnded = true;
      } else if (argument[1] == '-') {
        TakeLong(argument);
      } else {
        TakeShortGroup(argument);
      }
    }
    if (error_.empty()) Finish();
    ParsedCommandLine parsed;
    // Tested again because Finish can set error_ too. On an error the half-filled options are
    // dropped, which is why Apply may store a bad value after reporting it.
    if (error_.empty()) {
      parsed.Options = options_;
    } else {
      parsed.Error = ErrorLine(error_);
    }
    return parsed;
  }

 private:
  // --name, --name=value or --name value.
  void TakeLong(const std::string& argument) {
    const std::size_t equals = argument.find('=');
    // "--port=8080" gives "--port", the spelling that error messages quote. Without "=", find
    // returns npos and the whole argument is kept.
    const std::string shown = argument.substr(0, equals);
    const OptionSpec* spec = FindLong(shown.substr(2));
    if (!spec) {
      error_ = "不明なオプションです: " + shown;
      return;
    }
    if (!spec->takesValue) {
      // Even an empty value is refused here: "--map=" is an error.
      if (equals != std::string::npos) {
        error_ = shown + " は値を取りません";
        return;
      }
      Apply(*spec, shown, std::string());
      return;
    }
    if (equals != std::string::npos) {
      // The first "=" splits the argument, so the value may contain more of them. "--cert=" gives
      // an empty value, which Apply refuses.
      Apply(*spec, shown, argument.substr(equals + 1));
    } else if (auto value = NextArgument(shown)) {
      Apply(*spec, shown, *value);
    }
  }

  // -h, -V, -p N, -p8080, and flags grouped as in -hV.
  void TakeShortGroup(const std::string& argument) {
    // In "-hp8080", h is applied as a flag, then p takes "8080" and the group ends.
    for (std::size_t at = 1; at < argument.size() && error_.empty(); ++at) {
      const std::string shown = std::string("-") + argument[at];
      const OptionSpec* spec = FindShort(argument[at]);
      if (!spec) {
        error_ = "不明なオプションです: " + shown;
        return;
      }
      if (!spec->takesValue) {
        Apply(*spec, shown, std::string());
        continue;
      }
      // The rest of the group is the value as it stands, "=" included: "-p=80" gives "=80".
      if (at + 1 < argument.size()) {
        Apply(*spec, shown, argument.substr(at + 1));
      } else if (auto value = NextArgument(shown)) {
        Apply(*spec, shown, *value);
      }
      return;
    }
  }

  // Takes the next argument whatever it looks like: in "--port --map", "--map" becomes the value
  // of --port. When none is left it sets error_ and returns nothing, so the caller skips Apply.
  std::optional<std::string> NextArgument(const std::string& shown) {
    if (next_ >= arguments_.size()) {
      error_ = shown + " には値が必要です";
      return std::nullopt;
    }
    return arguments_[next_++];
  }

  // Records one option under the spelling the user typed. A repeated option overwrites its earlier
  // value, so "--map --no-map" ends with mapping off. The clash between --address and --lan waits
  // for Finish, since either may come first.
  void Apply(const OptionSpec& spec, const std::string& shown, const std::string& value) {
    RunRequest& run = options_.Run;
    switch (spec.option) {
      case Option::kHelp:
        help_ = true;
        break;
      case Option::kVersion:
        version_ = true;
        break;
      case Option::kPort:
        run.Port = ParsePortNumber(value);
        if (!run.Port)
          error_ = shown + " の値 '" + value + "' は 1 から 65535 のポート番号ではありません";
        break;
      case Option::kSubFolders:
      case Option::kNoSubFolders:
        run.SubFolder = spec.option == Option::kSubFolders;
        break;
      case Option::kIndex:
      case Option::kNoIndex:
        run.MakeIndex = spec.option == Option::kIndex;
        break;
      case Option::kIpUrl:
        if (value.empty()) error_ = shown + " の値が空です";
        run.GetIPURL = value;
        break;
      case Option::kAddress:
        // The parse serves as a check and its result is dropped; the text itself is kept in
        // address_ until Finish has compared it with --lan.
        if (!ParseChosenAddress(value)) {
          error_ = shown + " の値 '" + value + "' は HOST[:PORT] の形ではありません";
        }
        address_ = value;
        break;
      case Option::kLan:
        lan_ = true;
        break;
      case Option::kMaxPerAddress:
        // 0 is a given value (no limit) and differs from an empty optional, which means that the
        // option was not given.
        run.MaxConnectionsPerAddress = ParseCount(value);
        if (!run.MaxConnectionsPerAddress) {
          error_ = shown + " の値 '" + value + "' は 0 以上の整数ではありません";
        }
        break;
      case Option::kMap:
      case Option::kNoMap:
        run.PortMapping = spec.option == Option::kMap;
        break;
      case Option::kMaxRate:
      case Option::kMaxRatePerAddress: {
        // 0 is a rate like any other here and means no limit; only text that does not parse is an
        // error.
        const std::optional<std::uint64_t> rate = ParseRate(value);
        if (!rate) {
          error_ = shown + " の値 '" + value +
                   "' は 1 秒あたりのバイト数ではありません (K または M を付けられます)";
        }
        (spec.option == Option::kMaxRate ? run.MaxRate : run.MaxRatePerAddress) = rate;
        break;
      }
      case Option::kQr:
        options_.ShowQrCodes = true;
        break;
      case Option::kSecret:
        run.NewSecret = true;
        break;
      case Option::kCert:
      case Option::kKey:
        if (value.empty()) error_ = shown + " の値が空です";
        (spec.option == Option::kCert ? run.CertificateFile : run.KeyFile) = value;
        break;
      case Option::kHttps:
      case Option::kNoHttps:
        run.Https = spec.option == Option::kHttps;
        break;
    }
  }

  // Runs after a walk without errors, so an unknown option wins over --help. The order of the
  // tests decides the answer: the clash of --address and --lan comes first, then help, then
  // version, and the missing path last, so that "nubrik --help" needs no path.
  void Finish() {
    if (address_ && lan_) {
      error_ = "--address と --lan は同時に指定できません";
      return;
    }
    if (help_) {
      options_.Do = ConsoleOptions::Action::kShowHelp;
      return;
    }
    if (version_) {
      options_.Do = ConsoleOptions::Action::kShowVersion;
      return;
    }
    // "--" alone also ends here: it is an argument but adds no path.
    if (options_.Run.Paths.empty() && !arguments_.empty()) {
      // Without any argument the settings mode runs; options alone would
      // have nothing to apply to.
      error_ = "公開するパスを指定してください";
      return;
    }
    if (address_) options_.Run.Address = address_;
    if (lan_) {
      // The LAN address replaces the Address setting too.
      options_.Run.Address = std::string();
      options_.Run.HostSource = LinkHostSource::kLan;
    }
  }

  const std::vector<std::string>& arguments_;
  // Index of the first argument not yet taken.
  std::size_t next_ = 0;
  ConsoleOptions options_;
  // Empty while nothing is wrong. It holds the message without the "nubrik: " prefix, which Run
  // adds.
  std::string error_;
  bool help_ = false;
  bool version_ = false;
  bool lan_ = false;
  std::optional<std::string> address_;
};

}  // namespace

const char* const kUsageHint = "使い方は nubrik --help で表示されます";

ParsedCommandLine ParseConsoleOptions(const std::vector<std::string>& arguments) {
  // Each call makes a fresh parser, so nothing carries over from one command line to the next.
  return Parser(arguments).Run();
}

std::string ConsoleUsage() {
  // Kept by hand beside kOptions: a change to an option's name, value or default has to be made
  // here too. The closing note names a range, from --port to --no-map, so it depends on the order
  // of these lines: an option listed between the two is thereby described as applying to this run
  // only.
  return "使い方: nubrik [オプション] [--] パス...\n"
         "パスのファイルとフォルダをHTTPで公開し、そのアドレスを表示します。\n"
         "引数なしで起動すると設定を変更します。\n"
         "\n"
         "  -h, --help               この説明を表示します\n"
         "  -V, --version            バージョンを表示します\n"
         "  -p, --port N             待ち受けるポート (1〜65535)\n"
         "      --subfolders         フォルダを中身ごと公開します\n"
         "      --no-subfolders      フォルダを公開しません\n"
         "      --index              ルートにインデックスを作成します\n"
         "      --no-index           インデックスを作成しません\n"
         "      --ip-url URL         IP取得用URL\n"
         "      --address HOST[:PORT]\n"
         "                           アドレスにHOSTとPORTを使います (IPを取得しません)\n"
         "      --lan                アドレスに既定の経路のインターフェイスのIPを使います\n"
         "      --max-per-address N  1つのアドレス (IPv6は/64) からの同時接続の上限\n"
         "                           (既定 16、0 で無制限)\n"
         "      --max-rate RATE      送信速度の上限、全体で (バイト/秒、512K や 2M とも書けます。\n"
         "                           0 は無制限)\n"
         "      --max-rate-per-address RATE\n"
         "                           送信速度の上限、アドレスごとに (同じアドレスの接続で共有)\n"
         "      --map                ルーターにポート転送を設定します (UPnP, NAT-PMP)\n"
         "      --no-map             ポート転送を設定しません\n"
         "      --qr                 ファイル一覧の後に各アドレスをQRコードで表示します\n"
         "      --secret             今回限りの推測できないトークンの下でだけ公開します\n"
         "                           (/TOKEN/ファイル、インデックスは /TOKEN/)\n"
         "      --cert FILE          HTTPSの証明書 (PEM、中間証明書を後に続けて)。\n"
         "                           同じポートでHTTPSとHTTPの両方に答えます\n"
         "      --key FILE           証明書の秘密鍵 (PEM、既定は --cert のファイル)\n"
         "      --https              HTTPSを使います。--address のアドレスやホスト名にも\n"
         "                           証明書を取得します (ACME)\n"
         "      --no-https           HTTPSを使いません (証明書の設定を無視します)\n"
         "      --                   これ以降の引数はすべてパスです\n"
         "\n"
         "--port から --no-map まで、--cert、--key、--https と --no-https は今回だけの設定で、\n"
         "設定ファイルには保存されません。\n";
}

}  // namespace nubrik
