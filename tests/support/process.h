#pragma once
// Running the command-line oracles (ffmpeg, ffprobe, exiftool) from tests.

#include <string>

namespace testsupport {

// Runs a shell command and returns its standard output.
std::string runCommand(const std::string& command);
// Quotes a path for the shell.
std::string shellQuote(const std::string& text);

} // namespace testsupport
