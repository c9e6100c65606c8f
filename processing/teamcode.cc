/*
 * Decides whether a team code has the plain form of a decimal number, so that it can go unquoted
 * into the retorno's order queries, and builds the log line for a code that does not.
 */
#include "processing/teamcode.h"

#include "qsmlib/cp1252.h"

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool TeamCodeFitsQueries(const std::string& code) {
  std::size_t i = 0;
  if (i < code.size() && (code[i] == '+' || code[i] == '-')) ++i;
  const std::size_t integerStart = i;
  while (i < code.size() && IsDigit(code[i])) ++i;
  // No digits before the point or the end means no number: "", "+" and ".5" all fail here.
  if (i == integerStart) return false;
  if (i < code.size() && code[i] == '.') {
    const std::size_t fractionStart = ++i;
    while (i < code.size() && IsDigit(code[i])) ++i;
    if (i == fractionStart) return false;
  }
  return i == code.size();
}

std::string TeamCodeNotQueriedMessage(const std::string& code) {
  return "Código da equipe não é um número, os pedidos da equipe não foram consultados : ["_cp +
         code + "]";
}
