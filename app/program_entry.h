// The program entry shared by every front end: the single-instance guard,
// the settings, the application title and the choice of mode.
#pragma once

#include "app/front_end.h"

namespace nubrik {

// The guard's name: one running copy per user session.
inline constexpr const char* kInstanceGuardName = "NUBRIK_MUTEX";

// Runs the program as `request` asks (no paths: the settings mode).
Outcome RunProgram(const RunRequest& request, FrontEnd& frontEnd);

}  // namespace nubrik
