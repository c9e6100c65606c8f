// A fault the tests provoke on purpose: the process is killed outright at the
// start of a named phase when the environment asks for it
// (VERUVAV_KILL_AT=<phase>). Without that variable nothing happens.
#pragma once

namespace fault_hook {

// Phases: "split", "import", "export", "commit", "retorno", "packing".
void KillAtPhase(const char* phase);

}  // namespace fault_hook
