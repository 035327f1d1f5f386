#include "platform/win32/trace.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Trace, NarrowAndWideEntriesReachTheSinkWithOrigin)
{
    std::vector<std::pair<std::string, int>> origins;
    std::vector<std::string> messages;
    auto previous = ulvo::SetTraceSink([&](const char* file, int line, std::string_view m) {
        origins.emplace_back(file, line);
        messages.emplace_back(m);
    });
    const int line = __LINE__ + 1;
    ULVO_TRACE("OpenGL error 0x%04X in %s", 0x502u, "f");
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
        EXPECT_EQ(inner.messages().size(), 400u);
    }
    ULVO_TRACE("after");
    EXPECT_EQ(outer.messages(), std::vector<std::string>{"after"});
}

TEST(Trace, LongWideMessageIsNotCut)
{
    ulvo::ScopedTraceCapture capture;
    std::wstring big(5000, L'a');
    ULVO_TRACEW(L"%s", big.c_str());
    EXPECT_EQ(capture.text().size(), 5000u);
}
