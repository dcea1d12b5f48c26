/*
 * Builds one line from a list of transfers and their rates, fitted to a width counted in terminal
 * columns, not bytes. A head with the running count and total rate comes first, then items in list
 * order while they fit, then a count of the rest. Measuring and cutting share one walk over the
 * characters, read by the process's current locale.
 */
#include "app/posix/status_line.h"

#include <cwchar>

#include "app/console_text.h"
#include "publication/key_rule.h"
#include "transfers/transfer_text.h"

namespace nubrik {
namespace {

constexpr char kSeparator[] = " | ";

std::string ItemOf(const Transfer& transfer, const TransferRates& rates) {
  std::string item = WithControlsEscaped(UrlFormOf(transfer.Key, NativePathStyle()));
  switch (transfer.End) {
    case TransferEnd::kRunning:
      item += " " + FormatPercent(transfer.Sent, transfer.Length) + " " +
              FormatRate(rates.RateOf(transfer));
      break;
    case TransferEnd::kWhole:
      item += " 完了";
      break;
    case TransferEnd::kCut:
      item += " 中断 " + FormatPercent(transfer.Sent, transfer.Length);
      break;
  }
  return item + " " + WithControlsEscaped(transfer.PeerAddress);
}

// Steps through `text` by the locale's characters, each with its byte
// length and its columns, while `take` says go on.
template <class Take>
void WalkColumns(std::string_view text, Take take) {
  std::mbstate_t state{};
  for (std::size_t at = 0; at < text.size();) {
    wchar_t wide = 0;
    std::size_t length = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
    std::size_t width = 1;
    // Unreadable bytes and a NUL pass as one byte and one column, so the walk always advances;
    // after an error the state is unspecified and must start afresh.
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) ||
        length == 0) {
      length = 1;
      state = std::mbstate_t{};
    } else {
      const int columns = ::wcwidth(wide);
      width = columns > 0 ? static_cast<std::size_t>(columns) : 0;
    }
    if (!take(length, width)) return;
    at += length;
  }
}

// The longest start of `text` that takes at most `columns`, cut between
// characters.
std::string CutToColumns(const std::string& text, std::size_t columns) {
  std::size_t used = 0;
  std::size_t kept = 0;
  WalkColumns(text, [&](std::size_t length, std::size_t width) {
    // A wide character is never halved: with 3 columns, 転送 keeps 転 (2), as 送 would make 4.
    if (used + width > columns) return false;
    used += width;
    kept += length;
    return true;
  });
  return text.substr(0, kept);
}

}  // namespace

std::size_t TerminalColumnsOf(std::string_view text) {
  std::size_t columns = 0;
  WalkColumns(text, [&](std::size_t, std::size_t width) {
    columns += width;
    return true;
  });
  return columns;
}

std::string StatusLineText(const std::vector<Transfer>& transfers, const TransferRates& rates,
                           int columns) {
  // Tested before the cast, which would turn a negative width into a huge one.
  if (transfers.empty() || columns <= 0) return std::string();
  const std::size_t width = static_cast<std::size_t>(columns);
  std::size_t running = 0;
  for (const Transfer& transfer : transfers) {
    if (transfer.End == TransferEnd::kRunning) ++running;
  }
  std::string line =
      "転送 " + std::to_string(running) + "件 " + FormatRate(rates.TotalRate(transfers));
  if (TerminalColumnsOf(line) > width) return CutToColumns(line, width);
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const std::string candidate = line + kSeparator + ItemOf(transfers[i], rates);
    const std::size_t after = transfers.size() - i - 1;
    // An item is accepted only with room for the count after it: the first of three must leave 5
    // columns for " | +2". If the next item then fails, its count is that same text and fits; only
    // the first item's count may not.
    const std::string more = after > 0 ? kSeparator + ("+" + std::to_string(after)) : "";
    if (TerminalColumnsOf(candidate) + TerminalColumnsOf(more) <= width) {
      line = candidate;
      continue;
    }
    // This one does not fit: say how many are left out, if that fits.
    const std::string left = kSeparator + ("+" + std::to_string(transfers.size() - i));
    if (TerminalColumnsOf(line) + TerminalColumnsOf(left) <= width) line += left;
    // Later, shorter items are not tried, so the count covers everything from here on.
    break;
  }
  return line;
}

}  // namespace nubrik
