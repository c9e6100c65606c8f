// A fixed place where a test can catch a run: a run started with the
// environment variable VERUVAV_STOP_AT set to a phase's name stops itself
// (as by SIGSTOP) when it reaches that phase, so that the test can kill it
// exactly there or let it go on. Without the variable nothing happens.
#pragma once

void StopPoint(const char* phase);
