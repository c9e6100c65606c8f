// The team code that a device sends enters the retorno's order queries as a
// bare value: only a code that reads as a number there is placed into them.
#pragma once

#include <string>

// True for a code of a number's form: an optional sign, digits, and an
// optional point followed by digits. No such text can change a query's
// structure.
bool TeamCodeFitsQueries(const std::string& code);
// The log line telling that the order queries were not run for this code.
std::string TeamCodeNotQueriedMessage(const std::string& code);
