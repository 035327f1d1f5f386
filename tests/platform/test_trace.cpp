/*
 * Tests the trace macros. A sink set with SetTraceSink gets each entry's file, line and formatted
 * text, with wide formats turned into UTF-8. ScopedTraceCapture collects entries from every thread
 * while it is the current sink. The last test starts this executable again, limited to
 * TraceChild.TracesOnce, to see what reaches stderr with and without ULVO_TRACE.
 */
#include "platform/win32/trace.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

TEST(Trace, NarrowAndWideEntriesReachTheSinkWithOrigin)
{
    std::vector<std::pair<std::string, int>> origins;
    std::vector<std::string> messages;
    // The previous sink comes back so it can be restored before the checks.
    auto previous = ulvo::SetTraceSink([&](const char* file, int line, std::string_view m) {
        origins.emplace_back(file, line);
        messages.emplace_back(m);
    });
    const int line = __LINE__ + 1;
    ULVO_TRACE("OpenGL error 0x%04X in %s", 0x502u, "f");
    // In the wide format %s takes a wide string and %S a narrow one; the result reaches the sink
    // as UTF-8.
    ULVO_TRACEW(L"wide %s %S %d", L"\u00e9\u4e2d", "n", 7);
    ulvo::SetTraceSink(std::move(previous));

    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "OpenGL error 0x0502 in f");
    EXPECT_EQ(messages[1], "wide \xC3\xA9\xE4\xB8\xAD n 7");
    EXPECT_NE(origins[0].first.find("test_trace.cpp"), std::string::npos);
    EXPECT_EQ(origins[0].second, line);
}

TEST(Trace, CaptureCollectsFromSeveralThreadsAndRestoresThePreviousSink)
{
    ulvo::ScopedTraceCapture outer;
    {
        ulvo::ScopedTraceCapture inner;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([] { for (int i = 0; i < 100; ++i) ULVO_TRACE("x%d", i); });
        for (auto& th : threads)
            th.join();
        // All 400 entries from 4 threads of 100 arrive, none lost.
        EXPECT_EQ(inner.messages().size(), 400u);
    }
    ULVO_TRACE("after");
    // Only "after" arrives: the inner capture kept its own entries, and once it ended the outer
    // one became the sink again.
    EXPECT_EQ(outer.messages(), std::vector<std::string>{"after"});
}

TEST(Trace, LongWideMessageIsNotCut)
{
    ulvo::ScopedTraceCapture capture;
    std::wstring big(5000, L'a');
    ULVO_TRACEW(L"%s", big.c_str());
    // Nothing is cut or added: the text is exactly the 5000 characters.
    EXPECT_EQ(capture.text().size(), 5000u);
}

// Traced by the child process of the test below.
TEST(TraceChild, TracesOnce)
{
    if (std::getenv("ULVO_TRACE_CHILD") == nullptr)
        GTEST_SKIP() << "run by Trace.QuietUnlessAskedForThroughTheEnvironment";
    ULVO_TRACE("\nchild trace %d\n", 1);
}

// Nobody is sent traces unless they ask: without ULVO_TRACE (or with "" or
// "0") a process that traces writes nothing to stderr; with it, one line a
// trace with its origin.
TEST(Trace, QuietUnlessAskedForThroughTheEnvironment)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const auto stderrOf = [&](const std::string& environment) {
        std::string output;
        // env -u drops any inherited ULVO_TRACE. "2>&1 >/dev/null" sends stderr to the captured
        // output and then discards stdout, so only the trace remains.
        testsupport::runShell("env -u ULVO_TRACE ULVO_TRACE_CHILD=1 " + environment + " " +
                                  testsupport::shellQuote(self) + " --gtest_filter=TraceChild.TracesOnce 2>&1 >/dev/null",
                              &output);
        return output;
    };
    EXPECT_EQ(stderrOf(""), "");
    EXPECT_EQ(stderrOf("ULVO_TRACE="), "");
    EXPECT_EQ(stderrOf("ULVO_TRACE=0"), "");
    const std::string asked = stderrOf("ULVO_TRACE=1");
    EXPECT_NE(asked.find("test_trace.cpp("), std::string::npos) << asked;
    EXPECT_NE(asked.find("): child trace 1\n"), std::string::npos) << asked;
    // The message's own leading and trailing newlines are dropped: the whole output is one line,
    // "file(line): text".
    EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), 1) << asked;
}
