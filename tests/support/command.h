#pragma once
// Running the command-line oracles when the exit status matters too
// (shellQuote and the output-only runCommand are in support/process.h).

#include "support/process.h"

#include <string>

namespace testsupport {

// Runs a /bin/sh command line; returns its exit status (-1 when it could not
// run or was killed) and, when output is given, what it wrote to stdout.
int runShell(const std::string& commandLine, std::string* output = nullptr);

} // namespace testsupport
