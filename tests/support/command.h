#pragma once
// Running the command-line oracles (ffmpeg, ffprobe, exiftool, xmllint) from tests.

#include <string>

namespace testsupport {

// Quotes one argument for /bin/sh.
std::string shellQuote(const std::string& argument);

// Runs a /bin/sh command line; returns its exit status (-1 when it could not
// run) and, when output is given, what it wrote to stdout.
int runCommand(const std::string& commandLine, std::string* output = nullptr);

} // namespace testsupport
