#include "qsmlib/platform/faulthook.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace fault_hook {

void KillAtPhase(const char* phase) {
  static const char* const asked = std::getenv("VERUVAV_KILL_AT");
  if (asked == nullptr || std::strcmp(asked, phase) != 0) return;
#ifdef SIGKILL
  std::raise(SIGKILL);
#endif
  std::_Exit(137);  // no signal to raise: end as abruptly as the system allows
}

}  // namespace fault_hook
