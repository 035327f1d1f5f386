#pragma once
// Running the command-line oracles (ffmpeg, ffprobe, exiftool) from tests.

#include <string>

namespace testsupport {

// Runs a /bin/sh command line; returns its exit status (-1 when it could not
// run or was killed) and, when output is given, what it wrote to stdout.
int runShell(const std::string& commandLine, std::string* output = nullptr);
// Runs a shell command and returns its standard output, whatever its status.
std::string runCommand(const std::string& command);
// Quotes a path for the shell.
std::string shellQuote(const std::string& text);

} // namespace testsupport
