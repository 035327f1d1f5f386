/*
 * Runs shell commands through popen, reading all their standard output, and quotes text for
 * /bin/sh.
 */
#include "support/process.h"

#include <cstdio>
#include <sys/wait.h>

namespace testsupport {

int runShell(const std::string& commandLine, std::string* output)
{
    std::FILE* pipe = popen(commandLine.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    size_t n = 0;
    // The pipe is read to its end even when no output is wanted, so that pclose waits on a child
    // that has finished writing.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        if (output != nullptr)
            output->append(buffer, n);
    }
    const int status = pclose(pipe);
    // A child ended by a signal gives -1, as a failed pclose does.
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string runCommand(const std::string& command)
{
    std::string out;
    runShell(command, &out);
    return out;
}

std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace testsupport
