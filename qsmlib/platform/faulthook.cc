#include "qsmlib/platform/faulthook.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace fault_hook {

namespace {
bool Asked(const char* variable, const char* phase) {
  const char* asked = std::getenv(variable);
  return asked != nullptr && std::strcmp(asked, phase) == 0;
}
}  // namespace

void KillAtPhase(const char* phase) {
#ifdef SIGSTOP
  if (Asked("VERUVAV_STOP_AT", phase)) std::raise(SIGSTOP);
#endif
  if (!Asked("VERUVAV_KILL_AT", phase)) return;
#ifdef SIGKILL
  std::raise(SIGKILL);
#endif
  std::_Exit(137);  // no signal to raise: end as abruptly as the system allows
}

}  // namespace fault_hook
