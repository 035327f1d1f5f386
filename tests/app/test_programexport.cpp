// The real program on an X server of its own (Xvfb), driven through its
// window with xdotool as a person would: "Open files…", a camera photo's
// path typed into the file dialog, levelling ticked, Export, and the close
// button once the export has finished. Each step waits until the screen
// shows its effect (compared with the window drawn off screen in the same
// state); the export on disk is checked with exiftool.
#include "camgen/camera_photo.h"
#include "camgen/camera_video.h"
#include "support/childprocess.h"
#include "support/process.h"
#include "windowtest.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

using namespace windowtest;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::runShell;
using testsupport::shellQuote;
using testsupport::kHangLimit;
using testsupport::waitUntil;

namespace {

fs::path RuntimeDir()
{
    const char* runtime = std::getenv("ULVO_RUNTIME_DIR");
    return fs::path(runtime ? runtime : "build/bin");
}

// Mean difference of two pictures of one size, per colour channel (0-255).
double Difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// A part of the window as it stands in one state and in the state before.
struct Expected {
    QRect area;
    QImage now;
    QImage before;
};

// The window drawn off screen, in each state the road goes through, with
// where its controls are.
struct Reference {
    std::map<std::wstring, QPoint> at;
    Expected home, listed, levelled, exportsEnded;
};

Reference DrawReference(const fs::path& home)
{
    struct Probe : TestDlg {
        using TestDlg::TestDlg;
        void AddRow(const CString& folder)
        {
            _tagExportCodecingItemInfo record;
            record.strFileName = L"IMG_0042.JPG";
            record.strFileType = L"JPEG File";
            record.strFileSize = L"20.00KB";
            record.strOutputFolder = folder;
            record.nStatus = 0;
            AddExportingItem(record);
        }
    };
    UsbCameraDetectorRoots roots;
    roots.system.sysfs = home / "no-sys";
    roots.system.mountInfo = home / "no-mountinfo";
    roots.home = home;
    roots.configFile = Wide(home / "no-config.ini");
    const std::string previousHome = std::getenv("HOME");
    setenv("HOME", home.c_str(), 1);
    CPaintManagerUI::SetInstance(nullptr);
    CPaintManagerUI::SetResourcePath(Wide(SkinFolder()).c_str());

    Reference r;
    Probe dlg(roots);
    const HWND hwnd = dlg.CreateMain();
    EXPECT_NE(hwnd, nullptr);
    dlg.ShowWindow(true, true);
    const fs::path png = home / "reference.png";
    const auto draw = [&] {
        dlg.Layout();
        EXPECT_TRUE(ulvo::ui::RenderWindowToPng(hwnd, png.string()));
        return QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_RGB32);
    };
    const auto rect = [&](const wchar_t* name) {
        const RECT p = dlg.Find(name)->GetPos();
        return QRect(p.left, p.top, p.right - p.left, p.bottom - p.top);
    };
    const auto expect = [](const QRect& area, const QImage& before, const QImage& now) {
        return Expected{area, now.copy(area), before.copy(area)};
    };

    const QImage start = draw();
    r.at[L"btnOpenLocalFile"] = Center(dlg.Find(L"btnOpenLocalFile"));
    // The list pane, as it shows once files are listed.
    dlg.Find(L"localFileHomePage")->SetVisible(false);
    dlg.Find(L"localFileDetail")->SetVisible(true);
    dlg.Find(L"LocalFileList")->SetVisible(true);
    const QImage listed = draw();
    for (const wchar_t* name : {L"LocalFileGyroCalibrationChkBox", L"LocalFileExportSelectedBtn", L"closebtn"})
        r.at[name] = Center(dlg.Find(name));
    const QRect bar = rect(L"LocalFileExportSelectedBtn").united(rect(L"LocalFileGyroCalibrationChkBox"));
    r.home = expect(rect(L"btnOpenLocalFile"), listed, start);
    r.listed = expect(bar, start, listed);
    static_cast<COptionUI*>(dlg.Find(L"LocalFileGyroCalibrationChkBox"))->Selected(true);
    r.levelled = expect(rect(L"LocalFileGyroCalibrationChkBox"), listed, draw());
    // The export page with an export running, then with none.
    static_cast<COptionUI*>(dlg.Find(L"exportCodecCaptionOpt"))->Selected(true, true);
    static_cast<COptionUI*>(dlg.Find(L"CodecingOpt"))->Selected(true, true);
    const QImage none = draw();
    dlg.AddRow(CString(Wide(home)) + L"/");
    const QImage running = draw();
    auto* panel = static_cast<CListUI*>(dlg.Find(L"ExportCodecingPanel"));
    const RECT row = panel->GetItemAt(0)->GetPos();
    r.exportsEnded = expect(QRect(row.left, row.top, row.right - row.left, row.bottom - row.top), running, none);
    r.at[L"exportCodecingItemPauseBtn"] =
        Center(dlg.GetPaintManager().FindSubControlByName(panel->GetItemAt(0), L"exportCodecingItemPauseBtn"));
    ::DestroyWindow(hwnd);
    ulvo::ui::ProcessEvents();
    setenv("HOME", previousHome.c_str(), 1);
    return r;
}

// The program's window on the X server, read back.
class ProgramScreen {
public:
    explicit ProgramScreen(const std::string& display) : display_(XOpenDisplay(display.c_str()))
    {
        // A window that goes away while it is read is no reason to end the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~ProgramScreen()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    ProgramScreen(const ProgramScreen&) = delete;
    ProgramScreen& operator=(const ProgramScreen&) = delete;
    bool Open() const { return display_ != nullptr; }

    QImage Read(Window window, const QRect& area)
    {
        XImage* image = XGetImage(display_, window, area.x(), area.y(), static_cast<unsigned>(area.width()),
                                  static_cast<unsigned>(area.height()), AllPlanes, ZPixmap);
        if (!image)
            return QImage();
        QImage out(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                out.setPixel(x, y, qRgb(static_cast<int>((p & image->red_mask) >> 16),
                                        static_cast<int>((p & image->green_mask) >> 8),
                                        static_cast<int>(p & image->blue_mask)));
            }
        XDestroyImage(image);
        return out;
    }
    // Waits until the area looks as expected: much closer to its picture
    // than that is to the state before.
    bool WaitToShow(Window window, const Expected& expected, std::string* report)
    {
        const double apart = Difference(expected.now, expected.before);
        double last = 255;
        const bool shown = waitUntil(
            [&] {
                last = Difference(Read(window, expected.area), expected.now);
                return last < apart / 4;
            },
            kHangLimit);
        std::ostringstream text;
        text << "difference " << last << ", the states differ by " << apart;
        *report = text.str();
        return shown;
    }

private:
    Display* display_;
};

} // namespace

// The program on an X server of its own, and the steps a person takes in it.
class ProgramOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool", "exiftool"})
            ASSERT_EQ(runShell(std::string("command -v ") + tool + " >/dev/null"), 0) << tool << " is not installed";
        fs::create_directories(home_.path() / "runtime");
        fs::permissions(home_.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(camera_);
        reference_ = DrawReference(referenceHome_.path());

        // An X server of its own, which names its display on fd 3.
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        xvfb_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            std::map<std::string, std::string>{}, home_.path() / "xvfb.log", pipeFds[1]);
        ::close(pipeFds[1]);
        std::string number;
        char c = 0;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipeFds[0]);
        ASSERT_FALSE(number.empty()) << xvfb_->log();
        display_ = ":" + number;
        screen_ = std::make_unique<ProgramScreen>(display_);
        ASSERT_TRUE(screen_->Open());
    }

    std::string Xdo(const std::string& args)
    {
        std::string out;
        runShell("DISPLAY=" + display_ + " timeout 30 xdotool " + args + " 2>/dev/null", &out);
        return out;
    }
    // Starts the program and waits for its window to show its home page.
    // Its single-instance lock lives in runtime, which may be missing.
    void Start(const std::string& log, const fs::path& runtime = {})
    {
        program_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{(RuntimeDir() / "PelkoCamera").string()},
            std::map<std::string, std::string>{{"DISPLAY", display_},
                                               {"QT_QPA_PLATFORM", "xcb"},
                                               {"HOME", home_.path().string()},
                                               {"XDG_RUNTIME_DIR", (runtime.empty() ? home_.path() / "runtime" : runtime).string()}},
            home_.path() / log);
        mainWindow_ = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                std::istringstream found(Xdo("search --all --onlyvisible --pid " + std::to_string(program_->pid()) +
                                             " --name '^PelkoCamera$'"));
                return static_cast<bool>(found >> mainWindow_);
            },
            kHangLimit))
            << program_->log();
        std::string report;
        Xdo("mousemove 0 0");
        ASSERT_TRUE(screen_->WaitToShow(mainWindow_, reference_.home, &report)) << report;
    }
    // The program's visible windows.
    std::vector<Window> Windows()
    {
        std::vector<Window> ids;
        std::istringstream list(Xdo("search --all --onlyvisible --pid " + std::to_string(program_->pid())));
        for (unsigned long id = 0; list >> id;)
            ids.push_back(id);
        return ids;
    }
    void Click(const wchar_t* control)
    {
        const QPoint p = reference_.at.at(control);
        // The pointer leaves at once: no control stays hot for the screen's checks.
        Xdo("mousemove --window " + std::to_string(mainWindow_) + " " + std::to_string(p.x()) + " " +
            std::to_string(p.y()) + " click 1 mousemove 0 0");
    }
    // "Open files…": the file dialog, where the file's path is typed.
    void OpenFile(const fs::path& file)
    {
        Click(L"btnOpenLocalFile");
        Window dialog = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (Window id : Windows())
                    if (id != mainWindow_)
                        dialog = id;
                return dialog != 0;
            },
            kHangLimit))
            << "no file dialog opened\n"
            << program_->log();
        Xdo("windowfocus --sync " + std::to_string(dialog));
        Xdo("type --delay 20 " + shellQuote(file.string()));
        // Return may first close the name field's completion list.
        for (int i = 0; i < 3 && Windows().size() > 1; ++i) {
            Xdo("key Return");
            waitUntil([&] { return Windows().size() == 1; }, 10s);
        }
        ASSERT_EQ(Windows().size(), 1u) << "the file dialog is still open";
        std::string report;
        ASSERT_TRUE(screen_->WaitToShow(mainWindow_, reference_.listed, &report)) << "the file was not listed: " << report;
    }
    // The program's exit status once it has ended.
    std::optional<int> WaitForEnd() { return program_->wait(kHangLimit); }

    // What the exports left in the folder. The program's scratch folder
    // for the videos' LUTs ("tmplut") lives there too: only what an export
    // left in it counts.
    static std::vector<std::string> FilesIn(const fs::path& folder)
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (entry.path().filename() != "tmplut")
                names.push_back(entry.path().filename().string());
            else
                for (const auto& scratch : fs::directory_iterator(entry.path(), ec))
                    names.push_back("tmplut/" + scratch.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static int FrameCount(const fs::path& video)
    {
        std::string out;
        runShell("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
                 "-of default=nw=1:nk=1 " + shellQuote(video.string()) + " 2>/dev/null",
                 &out);
        return std::atoi(out.c_str());
    }
    // A camera video of the given length in the camera folder.
    fs::path MakeVideo(const std::string& name, int frames)
    {
        const testsupport::TempDir lut("lut");
        EXPECT_EQ(camgen::writeLUTFolder(lut.path().string(), camgen::makeLUT(181, 91, 256, 128)), 0);
        camgen::CameraVideoOptions options;
        options.width = 256;
        options.height = 128;
        options.frameCount = frames;
        options.repeatFirstFrame = true;
        EXPECT_TRUE(camgen::readLUTBlock(lut.path().string(), &options.lutBlock));
        options.gyroRowSize = 64;
        const fs::path path = camera_ / name;
        std::string error;
        EXPECT_TRUE(camgen::writeCameraVideo(path.string(), camgen::makeTestScene(256, 128), options, &error)) << error;
        return path;
    }

    const testsupport::TempDir home_{"programhome"};
    const testsupport::TempDir referenceHome_{"programreference"};
    const fs::path camera_ = home_.path() / "camera roll";
    const fs::path out_ = home_.path() / "Ulvo360";
    Reference reference_;
    std::unique_ptr<ChildProcess> xvfb_;
    std::string display_;
    std::unique_ptr<ProgramScreen> screen_;
    std::unique_ptr<ChildProcess> program_;
    Window mainWindow_ = 0;
};

TEST_F(ProgramOnX, OpenFilesTypedPathLevelledExportFinishesOnDisk)
{
    const fs::path photo = camera_ / "IMG_0042.JPG";
    {
        const testsupport::TempDir lut("lut");
        ASSERT_EQ(camgen::writeLUTFolder(lut.path().string(), camgen::makeLUT(181, 91, 256, 128)), 0);
        std::vector<std::uint8_t> block;
        ASSERT_TRUE(camgen::readLUTBlock(lut.path().string(), &block));
        camgen::CameraPhotoMarkers markers;
        markers.sceneType = 1;
        markers.fileSource = 1;
        const camgen::Mat3 level{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        markers.userComment = camgen::gyroUserComment(camgen::gyroMatrixForRotation(level));
        ASSERT_TRUE(camgen::writeCameraPhoto(
            photo.string(), camgen::renderFisheyeFrame(camgen::makeTestScene(256, 128), 256, 128), markers, block));
    }
    ASSERT_NO_FATAL_FAILURE(Start("program.log"));
    ASSERT_NO_FATAL_FAILURE(OpenFile(photo));

    std::string report;
    Click(L"LocalFileGyroCalibrationChkBox");
    ASSERT_TRUE(screen_->WaitToShow(mainWindow_, reference_.levelled, &report)) << "levelling was not ticked: " << report;
    Click(L"LocalFileExportSelectedBtn");

    // The export lands in the default export folder, complete.
    fs::path exported;
    std::string tags;
    ASSERT_TRUE(waitUntil(
        [&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(out_, ec))
                if (entry.path().filename().string().rfind("IMG_0042_", 0) == 0)
                    exported = entry.path();
            tags.clear();
            if (!exported.empty())
                runShell("exiftool -s -s -s -n -XMP-GPano:ProjectionType -File:ImageWidth -File:ImageHeight " +
                             shellQuote(exported.string()) + " 2>/dev/null",
                         &tags);
            return tags.find("equirectangular") != std::string::npos;
        },
        kHangLimit))
        << "no finished export in " << out_ << "\n"
        << program_->log();
    EXPECT_EQ(tags, "equirectangular\n256\n128\n");
    EXPECT_EQ(exported.extension(), ".JPG");
    // The window has taken the export's end: its row has left the list.
    ASSERT_TRUE(screen_->WaitToShow(mainWindow_, reference_.exportsEnded, &report)) << "the export row stayed: " << report;

    // With nothing running, the close button ends the program at once.
    Click(L"closebtn");
    const std::optional<int> status = WaitForEnd();
    ASSERT_TRUE(status) << "the program did not end\n" << program_->log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program_->log();
    EXPECT_TRUE(fs::exists(exported)) << "a finished export stays";
}

// A logout, a shutdown or Ctrl+C while a video is exported, and while a
// paused export holds a finished transcoding: the program ends as after
// "Yes" to its close question, and nothing of the export stays, under its
// name or hidden; the next start works.
TEST_F(ProgramOnX, ASignalDuringAVideoExportLeavesNothingAndTheNextStartWorks)
{
    const int frames = 600;
    const fs::path video = MakeVideo("VID_0007.mp4", frames);

    // Running: SIGTERM once the export writes.
    ASSERT_NO_FATAL_FAILURE(Start("running.log"));
    ASSERT_NO_FATAL_FAILURE(OpenFile(video));
    Click(L"LocalFileExportSelectedBtn");
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<std::string> files = FilesIn(out_);
            std::error_code ec;
            return !files.empty() && files[0].front() == '.' && fs::file_size(out_ / files[0], ec) > 0;
        },
        kHangLimit))
        << "the export did not start writing\n"
        << program_->log();
    ASSERT_EQ(::kill(program_->pid(), SIGTERM), 0);
    std::optional<int> status = WaitForEnd();
    ASSERT_TRUE(status) << "the program did not end\n" << program_->log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program_->log();
    EXPECT_EQ(FilesIn(out_), std::vector<std::string>{}) << "an interrupted export left files";

    // Paused: the transcoder finishes the file under its hidden name, the
    // final name never appears; SIGHUP.
    ASSERT_NO_FATAL_FAILURE(Start("paused.log"));
    ASSERT_NO_FATAL_FAILURE(OpenFile(video));
    Click(L"LocalFileExportSelectedBtn");
    ASSERT_TRUE(waitUntil([&] { return !FilesIn(out_).empty() && FilesIn(out_)[0].front() == '.'; }, kHangLimit))
        << program_->log();
    Click(L"exportCodecingItemPauseBtn");
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<std::string> files = FilesIn(out_);
            return !files.empty() && files[0].front() == '.' && FrameCount(out_ / files[0]) == frames;
        },
        kHangLimit))
        << "the paused export did not finish its file under a hidden name: " << ::testing::PrintToString(FilesIn(out_))
        << "\n"
        << program_->log();
    ASSERT_EQ(::kill(program_->pid(), SIGHUP), 0);
    status = WaitForEnd();
    ASSERT_TRUE(status) << "the program did not end\n" << program_->log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program_->log();
    EXPECT_EQ(FilesIn(out_), std::vector<std::string>{}) << "a paused, interrupted export left files";

    // The next start works, and Ctrl+C ends it too, with its file dialog
    // open: nothing is asked.
    ASSERT_NO_FATAL_FAILURE(Start("next.log"));
    Click(L"btnOpenLocalFile");
    ASSERT_TRUE(waitUntil([&] { return Windows().size() == 2; }, kHangLimit)) << "no file dialog opened\n" << program_->log();
    ASSERT_EQ(::kill(program_->pid(), SIGINT), 0);
    status = WaitForEnd();
    ASSERT_TRUE(status) << "the program did not end\n" << program_->log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program_->log();
}

// A run killed during a video export (a crash, SIGKILL, power loss) cannot
// remove its staged video; the next start does, and keeps the user's files
// beside it.
TEST_F(ProgramOnX, TheNextStartRemovesTheStagedVideoOfAKilledRun)
{
    const fs::path video = MakeVideo("VID_0009.mp4", 600);
    ASSERT_NO_FATAL_FAILURE(Start("killed.log"));
    ASSERT_NO_FATAL_FAILURE(OpenFile(video));
    Click(L"LocalFileExportSelectedBtn");
    fs::path staged;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<std::string> files = FilesIn(out_);
            std::error_code ec;
            if (!files.empty() && files[0].front() == '.' && fs::file_size(out_ / files[0], ec) > 0)
                staged = out_ / files[0];
            return !staged.empty();
        },
        kHangLimit))
        << "the export did not start writing\n"
        << program_->log();
    ASSERT_EQ(::kill(program_->pid(), SIGKILL), 0);
    ASSERT_TRUE(WaitForEnd());
    ASSERT_TRUE(fs::exists(staged)) << "the killed run removed its staged video";
    const std::vector<std::string> users = {".VID_0009.mp4.part", ".VID_0009.mp4.abcdef.partial", "notes.txt"};
    for (const std::string& name : users)
        testsupport::writeFile(out_ / name, "the user's");

    ASSERT_NO_FATAL_FAILURE(Start("next.log"));
    EXPECT_FALSE(fs::exists(staged)) << staged;
    for (const std::string& name : users)
        EXPECT_EQ(testsupport::readFile(out_ / name), "the user's") << name;
    Click(L"closebtn");
    const std::optional<int> status = WaitForEnd();
    ASSERT_TRUE(status) << "the program did not end\n" << program_->log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program_->log();
}

// A first instance that runs without its single-instance lock (its runtime
// folder cannot be made) exports a video; beside it start a second instance
// without the lock and a third with one, as on another machine sharing the
// home folder. Neither removes anything of the first's; a killed run's
// staged file goes only with the one holding the lock; the first's export
// ends finished and whole.
TEST_F(ProgramOnX, InstancesStartedBesideAnExportLeaveItWhole)
{
    const int frames = 600;
    const fs::path video = MakeVideo("VID_0011.mp4", frames);
    fs::create_directories(out_);
    const std::string killedRuns = ".clip_1.mp4.aB3xY9.part";
    testsupport::writeFile(out_ / killedRuns, "a killed run's");

    // Below a file: the lock cannot be made there, nor the folder (which
    // Qt makes when it is merely missing).
    testsupport::writeFile(home_.path() / "not-a-folder", "");
    const fs::path missing = home_.path() / "not-a-folder" / "runtime";
    ASSERT_NO_FATAL_FAILURE(Start("first.log", missing));
    ASSERT_NO_FATAL_FAILURE(OpenFile(video));
    Click(L"LocalFileExportSelectedBtn");
    fs::path staged;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const std::string& name : FilesIn(out_))
                if (name != killedRuns && name.front() == '.')
                    staged = out_ / name;
            return !staged.empty();
        },
        kHangLimit))
        << "the export did not start writing\n"
        << program_->log();
    // Paused, the export holds its end until it is resumed.
    Click(L"exportCodecingItemPauseBtn");

    const auto startBeside = [&](const std::string& log, const fs::path& runtime, const std::string& started) {
        auto instance = std::make_unique<ChildProcess>(
            std::vector<std::string>{(RuntimeDir() / "PelkoCamera").string()},
            std::map<std::string, std::string>{{"QT_QPA_PLATFORM", "offscreen"},
                                               {"ULVO_TRACE", "1"},
                                               {"HOME", home_.path().string()},
                                               {"XDG_RUNTIME_DIR", runtime.string()}},
            home_.path() / log);
        EXPECT_TRUE(waitUntil([&] { return instance->log().find(started) != std::string::npos; }, kHangLimit))
            << instance->log();
        return instance;
    };
    auto second = startBeside("second.log", missing, "single instance: not listening");
    EXPECT_EQ(testsupport::readFile(out_ / killedRuns), "a killed run's") << second->log();
    EXPECT_TRUE(fs::exists(staged)) << second->log();
    auto third = startBeside("third.log", home_.path() / "runtime", "single instance: listening");
    EXPECT_FALSE(fs::exists(out_ / killedRuns)) << third->log();
    EXPECT_TRUE(fs::exists(staged)) << third->log();
    EXPECT_NE(third->log().find("stays: a running program holds it"), std::string::npos) << third->log();
    second->terminate();
    third->terminate();

    // The whole video waits under its hidden name; resumed, it takes its own.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(staged) && FrameCount(staged) == frames; }, kHangLimit))
        << ::testing::PrintToString(FilesIn(out_)) << "\n"
        << program_->log();
    Click(L"exportCodecingItemPauseBtn");
    std::string report;
    ASSERT_TRUE(screen_->WaitToShow(mainWindow_, reference_.exportsEnded, &report)) << "the export did not end: " << report
                                                                                 << "\n" << program_->log();
    const std::vector<std::string> files = FilesIn(out_);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_EQ(files[0].rfind("VID_0011_", 0), 0u) << files[0];
    EXPECT_EQ(FrameCount(out_ / files[0]), frames);
    std::string sideData;
    runShell("ffprobe -v error -show_entries stream_side_data=side_data_type -of default=nw=1 " +
                 shellQuote((out_ / files[0]).string()),
             &sideData);
    EXPECT_NE(sideData.find("Spherical Mapping"), std::string::npos) << sideData;

    Click(L"closebtn");
    const std::optional<int> status = WaitForEnd();
    ASSERT_TRUE(status) << "the program did not end\n" << program_->log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program_->log();
}
