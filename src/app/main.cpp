// The program's entry: the application object is built before main runs.
#include "app/pelkocamera.h"

#include <cstdio>
#include <cstring>

CPelkoCameraApp theApp;

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            theApp.SetScreenshotPath(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--screenshot <png>]\n", argv[0]);
            return 2;
        }
    }
    return AfxWinMain();
}
