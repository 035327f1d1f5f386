#pragma once
// The threads of the test's process. Libraries (llvmpipe, Qt, glib, the
// sanitizers) start threads lazily and keep them, named as they like or
// after the thread that started them; tests that look for leftover threads
// compare the program's own (those it named and that have not ended) and
// print every thread's name when the check fails.

#include <string>
#include <vector>

namespace testsupport {

// Every thread's name in /proc/self/task/*/comm, sorted.
std::vector<std::string> threadNames();
// The program's own threads that have not ended, by name, sorted.
std::vector<std::string> programThreadNames();
// For the message of a failed thread check: the program's threads, then
// every thread of the process ("name xN" for repeats).
std::string describeThreads();

} // namespace testsupport
