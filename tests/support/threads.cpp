/*
 * Lists threads by name, from /proc/self/task for the whole process and from
 * ulvo::ProgramThreadNames for the program's own. It also packs both lists into one line for a
 * failed check's message.
 */
#include "support/threads.h"

#include "platform/win32/sync.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace testsupport {

namespace {

// Needs sorted names: upper_bound finds where each run of equal names ends. For {"a","b","b"} it
// gives "3: a, b x2", and for an empty list "0:".
std::string Summary(const std::vector<std::string>& names)
{
    std::string text = std::to_string(names.size()) + ":";
    for (size_t i = 0; i < names.size();) {
        const size_t end = std::upper_bound(names.begin() + i, names.end(), names[i]) - names.begin();
        text += (i == 0 ? " " : ", ") + names[i];
        if (end - i > 1)
            text += " x" + std::to_string(end - i);
        i = end;
    }
    return text;
}

} // namespace

std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    // With the error_code overload, a task folder that cannot be opened gives an empty list
    // instead of throwing.
    std::error_code error;
    // A thread that ends while it is listed is skipped.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name))
            names.push_back(name);
    }
    // /proc lists tasks in no promised order; sorting lets two lists be compared and lets Summary
    // group repeats.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> programThreadNames() { return ulvo::ProgramThreadNames(); }

std::string describeThreads()
{
    return "program threads " + Summary(programThreadNames()) + "; process threads " + Summary(threadNames());
}

} // namespace testsupport
