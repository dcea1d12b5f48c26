// The settings dialog as a dialogue on a text console: the dialog's four
// settings in its order, with its labels and messages, then a command.
#pragma once

#include <istream>
#include <ostream>

#include "app/front_end.h"

namespace nubrik {

// Asks for the four settings (an empty answer keeps the value shown) and then
// for a command: "OK" stores the answers in ServerSettings and saves them,
// "cancel" ends without saving, "test" shows the lookup's result for the URL
// held in memory, control characters escaped, and asks again. End of input counts as cancel.
// Answers are read one per line; `prompts` is null when no person reads them (input from a pipe or
// a file). Messages and errors go through `frontEnd`. kFailed when the settings could not be saved.
Outcome RunConsoleSettings(std::istream& answers, std::ostream* prompts, FrontEnd& frontEnd);

}  // namespace nubrik
