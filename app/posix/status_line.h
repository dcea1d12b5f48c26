// The console's live line about the transfers, for a terminal: how many run
// and how fast in all, then each transfer's file, share done, speed and
// client address, as many as fit the width, and how many more there are.
// A transfer that has just ended shows how: 完了 (whole) or 中断 (cut).
//
//   転送 2件 3.4 MB/s | big.iso 45% 1.2 MB/s 192.0.2.7 | a.zip 完了 198.51.100.4
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "transfers/transfer_list.h"
#include "transfers/transfer_rates.h"

namespace nubrik {

// The line in at most `columns` terminal columns; the empty text when the
// list is empty (no line at all). File names and addresses come from
// outside: their control characters are escaped as in the log.
std::string StatusLineText(const std::vector<Transfer>& transfers, const TransferRates& rates,
                           int columns);

// The columns a text takes on a terminal of the user's locale: two for a
// wide character such as a kanji, one for any byte the locale cannot read.
std::size_t TerminalColumnsOf(std::string_view text);

}  // namespace nubrik
