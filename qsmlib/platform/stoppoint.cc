/*
 * Raises SIGSTOP only when VERUVAV_STOP_AT matches the phase byte for byte.
 */
#include "qsmlib/platform/stoppoint.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>

void StopPoint(const char* phase) {
  const char* wanted = std::getenv("VERUVAV_STOP_AT");
  if (wanted != nullptr && std::strcmp(wanted, phase) == 0) ::raise(SIGSTOP);
}
