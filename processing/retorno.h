// The reply package written at the -O path.
#pragma once

#include <string>

// status 1: processed, retorno incomplete; 2: success; 3: failure.
void GenerateRetorno(int status, const std::string& message);
// Packs the tables of workDir (a work folder beside -O) and puts the package
// in place at the -O path in one step.
void PackRetorno(const std::string& workDir);
