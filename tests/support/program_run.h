#pragma once
// Runs a program to its end and keeps what it printed.
#include <string>
#include <vector>

namespace kestrin::testing {

struct ProgramResult {
    int exitCode = -1;  // -1: it did not start or did not exit by itself
    std::string out, err;
};

// program with args, stdin empty, environment inherited plus `environment`
// ("NAME=VALUE" each).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment = {});

}  // namespace kestrin::testing
