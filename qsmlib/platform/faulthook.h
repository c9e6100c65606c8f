// Faults the tests provoke on purpose at the start of a named phase, when the
// environment asks for them. Without these variables nothing happens.
//   VERUVAV_KILL_AT=<phase>  the process is killed outright (SIGKILL);
//   VERUVAV_STOP_AT=<phase>  the process stops itself (SIGSTOP), so that a
//                            test can kill it exactly there or let it go on.
#pragma once

namespace fault_hook {

// Phases: "split", "import", "export", "commit", "retorno", "packing".
void KillAtPhase(const char* phase);

}  // namespace fault_hook
