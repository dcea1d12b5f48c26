/*
 * Turns the command line into an EchoOptions in one pass over the arguments, and holds the help
 * text. Each argument is split into a name and a value, the name is looked up in a table of
 * numeric ranges, and the value goes into its field. The first mistake ends the pass with an error
 * text and no options; the options are handed over only once the whole line has been read.
 */
#include "tools/echo/echo_options.h"

#include <cerrno>
#include <cstdlib>

namespace nubrik::echo {
namespace {

// A decimal number from `low` to `high`.
std::optional<long> ReadNumber(const std::string& text, long low, long high) {
  // Nine digits are at most 999999999, which fits even a 32-bit long, so strtol below cannot
  // overflow. Leading zeros count towards the nine, and the digit check refuses signs and spaces.
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

ParsedEchoOptions ParseEchoOptions(const std::vector<std::string>& arguments) {
  ParsedEchoOptions parsed;
  EchoOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    // The pass goes on after -h and -V, so a mistake later on the line is still reported.
    if (name == "-h" || name == "--help") {
      options.showHelp = true;
      continue;
    }
    if (name == "-V" || name == "--version") {
      options.showVersion = true;
      continue;
    }
    std::optional<std::string> value;
    // The "=" form is split at the first "=": "--port=80" gives the value "80" and then the name
    // "--port", and the value has to be taken out before the name is cut. Otherwise the next
    // argument is the value, whatever it looks like, so "--port --timeout" fails on the value
    // "--timeout".
    if (const std::size_t equals = name.find('=');
        name.starts_with("--") && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    }
    struct Number {
      const char* name;
      long low;
      long high;
    };
    static const Number kNumbers[] = {
        {"--port", 0, 65535},
        {"--max-connections", 1, 1000000},
        {"--max-per-address", 1, 1000000},
        {"--max-checks", 0, 100000},
        {"--timeout", 1, 3600},
    };
    const Number* number = nullptr;
    for (const Number& candidate : kNumbers) {
      if (name == candidate.name) number = &candidate;
    }
    // --address is not in the table because its value stays text. Past this check number is null
    // only for --address, which moves on to the next argument before number is used.
    if (name != "--address" && !number) {
      parsed.error = "unknown option: " + name;
      return parsed;
    }
    if (!value) {
      parsed.error = name + " needs a value";
      return parsed;
    }
    if (name == "--address") {
      options.addresses.push_back(*value);
      continue;
    }
    const std::optional<long> read = ReadNumber(*value, number->low, number->high);
    if (!read) {
      parsed.error = name + ": " + std::to_string(number->low) + " to " +
                     std::to_string(number->high) + " expected, not '" + *value + "'";
      return parsed;
    }
    if (name == "--port") options.port = static_cast<std::uint16_t>(*read);
    if (name == "--max-connections")
      options.limits.maxConnections = static_cast<std::size_t>(*read);
    if (name == "--max-per-address") options.limits.maxPerAddress = static_cast<std::size_t>(*read);
    if (name == "--max-checks") options.limits.maxChecks = static_cast<std::size_t>(*read);
    // The range ends at 3600, so the product is at most 3600000 and fits an int.
    if (name == "--timeout") options.limits.requestMs = static_cast<int>(*read) * 1000;
  }
  parsed.options = options;
  return parsed;
}

std::string EchoUsage() {
  return "usage: nubrik-echo [OPTIONS]\n"
         "An address-echo service: GET /ip.php answers with the caller's address,\n"
         "GET /reach checks from outside that the caller's own port answers (Nubrik\n"
         "asks for it at start-up), everything else gets 404.\n"
         "\n"
         "  -h, --help               show this text\n"
         "  -V, --version            show the version\n"
         "      --address ADDRESS    listen on ADDRESS: 0.0.0.0 for every IPv4 address,\n"
         "                           :: for every IPv6 one; give it twice for both\n"
         "                           (default 127.0.0.1 and ::1: this machine only)\n"
         "      --port PORT          listen on PORT (default 8080; 0: the system picks)\n"
         "      --timeout SECONDS    the whole request must arrive within SECONDS of\n"
         "                           the connection (default 5)\n"
         "      --max-connections N  open connections at once, in all (default 1000)\n"
         "      --max-per-address N  open connections at once from one address, or one\n"
         "                           IPv6 /64 network (default 16)\n"
         "      --max-checks N       checks running at once, in all (default 64; one per\n"
         "                           address); 0 turns the check off: /reach gets 404\n"
         "\n"
         "A check connects only to the caller's own address, at the port it names, for\n"
         "at most 2.5 s and 4 KiB, and reports whether Nubrik itself answered there.\n"
         "Prints \"listening on ADDRESS:PORT\" (one ADDRESS:PORT for each address, an\n"
         "IPv6 one in brackets) once it listens, then serves until stopped.\n";
}

}  // namespace nubrik::echo
