// The program's entry: the application object is built before main runs.
#include "app/pelkocamera.h"
#include "exportcodec/exportcodec.h"

#include <cstring>

CPelkoCameraApp theApp;

int main(int argc, char** argv)
{
    // Before Qt and the exports start threads, each of which would keep an
    // arena of its own.
    ConfigureMallocForExports();
    // The program reads no command line of its own: what a file manager or
    // a launcher passes is left alone. "--screenshot <png>" draws the window
    // into a file instead of running.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc)
            theApp.SetScreenshotPath(argv[++i]);
    }
    return AfxWinMain();
}
