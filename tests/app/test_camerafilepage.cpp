// The camera page of the main window, driven by real clicks: the camera as
// the detector finds it in a fixture sysfs tree and mount table, the panes
// of each state, the date groups and tiles of a scan, the selection by tile,
// group and select-all, and deleting tiles from the view.
#include "camgen/camera_photo.h"
#include "camgen/camera_video.h"
#include "fakesystem.h"
#include "support/command.h"
#include "windowtest.h"

#include <QDate>
#include <QImage>
#include <QPainter>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

using namespace windowtest;
using namespace apptest;

namespace {

using CameraFileMap = std::map<CString, std::vector<_tagFileExploreItemInfo>>;

// A scan the test lets finish when it wants.
class Gate {
public:
    // Sets open_ under the mutex, then wakes every waiter. Once open, a gate stays open, so a
    // later Wait returns at once and calling Open twice does no harm; the destructor depends on
    // that when it opens every gate.
    void Open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // Blocks the calling scan thread until Open has run.
    void Wait()
    {
        std::unique_lock lock(mutex_);
        // The predicate covers an Open that came before this Wait, and a wakeup without an Open;
        // either way the loop only leaves once open_ is true.
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // Only ever goes from false to true.
    bool open_ = false;
};

// The window with its status line recorded and its camera scans answered
// by the test, by drive.
class CameraDlg : public TestDlg {
public:
    // Every scan the window runs through m_cameraFolderScan goes to Answer. The test's maps then
    // decide the result, and the disk is read only when realScan is set.
    explicit CameraDlg(UsbCameraDetectorRoots roots) : TestDlg(std::move(roots))
    {
        m_cameraFolderScan = [this](const CString& folder, const CString& thumbnails, CameraFileMap& groups) {
            Answer(folder, thumbnails, groups);
        };
    }
    ~CameraDlg() override
    {
        // The scans call into this object: they end before it goes.
        {
            // Each gate is opened under scanMutex, the lock Answer takes before it reads gates. A
            // scan parked in Wait then returns and can finish. Without this, StopCameraScans would
            // be left with a scan that never ends.
            std::lock_guard lock(scanMutex);
            for (auto& [folder, gate] : gates)
                gate->Open();
        }
        StopCameraScans();
    }

    // The container whose items are the date groups; the tests reach group rows with
    // GetItemAt(row) and tiles by name inside it.
    CContainerUI* Panel() { return m_pCameraFileExplorerPanel; }

    void SetStatusText(const CString& text, int page) override
    {
        // Only page 0's texts are kept, and the tests compare the last one with Status(selected,
        // total).
        if (page == 0)
            statusTexts.push_back(text.str());
    }
    std::vector<std::wstring> statusTexts;

    // Scans answer with the map given for their drive (empty otherwise),
    // after its gate opens when it has one.
    void Answer(const CString& folder, const CString& thumbnails, CameraFileMap& groups)
    {
        // The gate is copied out as a shared_ptr so the wait can happen after scanMutex is
        // released. Waiting with the lock held would deadlock the destructor, which needs
        // scanMutex to open the gates, and would also stall Scans() and any test writing to
        // answers.
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard lock(scanMutex);
            // Every call is recorded, answered or not, so Scans() counts scans started. The folder
            // is the drive path with a trailing slash, as DriveOf builds it.
            scannedFolders.push_back(folder.str());
            if (auto it = gates.find(folder.str()); it != gates.end())
                gate = it->second;
        }
        if (gate)
            gate->Wait();
        // The lock is taken again after the wait, so the answer used is whatever stands in answers
        // when the gate opens, not when the scan began.
        std::lock_guard lock(scanMutex);
        // An answer for the folder wins. If there is none and realScan is set, the real scanner
        // reads the drive. Otherwise groups is left as the caller passed it.
        if (auto it = answers.find(folder.str()); it != answers.end())
            groups = it->second;
        else if (realScan)
            CPelkoCameraDlg::ScanCameraFolder(folder, thumbnails, groups);
    }
    // Guards answers, gates and scannedFolders, which scan threads read while the test thread
    // writes. Tests take it whenever they change those maps after the window is open.
    std::mutex scanMutex;
    std::map<std::wstring, CameraFileMap> answers;
    std::map<std::wstring, std::shared_ptr<Gate>> gates;
    std::vector<std::wstring> scannedFolders;
    // Set right after Open and before the camera is plugged in, so that the very first scan
    // already goes to the disk.
    bool realScan = false;
    // Lets WaitFor poll from the test thread for the moment a scan has started.
    size_t Scans()
    {
        std::lock_guard lock(scanMutex);
        return scannedFolders.size();
    }

    // A finished scan of the camera shown, as its thread hands it over.
    void Feed(CameraFileMap groups)
    {
        // The current scan tag is read under the window's own lock. DeliverCameraScan then takes
        // these groups as the result of the latest scan and does not treat them as a stale one.
        unsigned tag = 0;
        {
            std::lock_guard lock(m_cameraScanMutex);
            tag = m_nCameraScanTag;
        }
        DeliverCameraScan(tag, std::move(groups));
    }
    // Waits for every scan started so far to end.
    void WaitForScans()
    {
        // Joins the superseded scan threads first, then the current one. The wait is INFINITE, so
        // any gate a scan waits on must be opened beforehand, as the stale-scan test does just
        // before calling this.
        for (HANDLE thread : m_vecOldCameraScans)
            ::WaitForSingleObject(thread, INFINITE);
        if (m_hCameraScanThread)
            ::WaitForSingleObject(m_hCameraScanThread, INFINITE);
    }
    void QueueExport()
    {
        // One default entry in the export queue is enough to make the page ignore delete, as the
        // partial-delete test checks.
        std::lock_guard lock(m_exportMutex);
        m_listExportQueue.emplace_back();
    }

    const CameraFileMap& Files() const { return m_mapCameraFiles; }
    const std::vector<CString>& Keys() const { return m_vecCameraDateKeys; }
    // Keyed by group row, valued by the set of selected column indices within that group; for
    // example {{0, {0, 1}}} means both tiles of the first group.
    const std::map<int, std::set<int>>& Selection() const { return m_mapCameraSelection; }
    int Selected() const { return m_nCameraSelected; }
    int Total() const { return m_nCameraTotal; }
    const CString& CameraFolder() const { return m_strCameraFolder; }
};

// strFileType "0" marks a photo and "1" a video (see Video). Every other field keeps its default,
// and an empty thumbnail means none.
_tagFileExploreItemInfo Photo(const std::wstring& name, const std::wstring& thumbnail = L"")
{
    _tagFileExploreItemInfo item;
    item.strFileName = name;
    item.strFileType = L"0";
    item.strThumbnail = thumbnail;
    return item;
}

// Built on Photo, so it shares name and thumbnail handling. An empty duration is shown on the tile
// as 00:00:00, as GroupsAndTilesAreNamedAndPlaced checks.
_tagFileExploreItemInfo Video(const std::wstring& name, const std::wstring& duration, const std::wstring& thumbnail = L"")
{
    _tagFileExploreItemInfo item = Photo(name, thumbnail);
    item.strFileType = L"1";
    item.strDuration = duration;
    return item;
}

// Groups of the given sizes under the dates 2026-12-01, -02, ...; the
// files are named by date and position.
CameraFileMap Groups(const std::vector<int>& sizes)
{
    // The map orders its keys, so groups come out by ascending date string. The day is "0"
    // followed by g + 1, so the 2026-12-0N form holds only up to nine groups. For example, {2, 1}
    // gives "2026-12-01" with 2026-12-01_0.jpg and 2026-12-01_1.jpg, then "2026-12-02" with
    // 2026-12-02_0.jpg.
    CameraFileMap map;
    for (size_t g = 0; g < sizes.size(); ++g) {
        const std::wstring date = L"2026-12-0" + std::to_wstring(g + 1);
        auto& files = map[CString(date)];
        for (int i = 0; i < sizes[g]; ++i) {
            auto item = Photo(date + L"_" + std::to_wstring(i) + L".jpg");
            item.strFileDate = date;
            files.push_back(item);
        }
    }
    return map;
}

std::wstring TileName(int row, int column)
{
    // Row is the group index and column the file's position within it; for example (1, 3) gives
    // CameraFileExplorePanelBtn1_3.
    return L"CameraFileExplorePanelBtn" + std::to_wstring(row) + L"_" + std::to_wstring(column);
}

class CameraPage : public WindowTest<CameraDlg> {
protected:
    UsbCameraDetectorRoots Roots() const override
    {
        // Keeps the base roots but points the detector's system root at the fake system under
        // dir_, so sysfs and the mount table come from the fixture.
        UsbCameraDetectorRoots roots = WindowTest::Roots();
        roots.system = system_.roots();
        return roots;
    }
    // prepare lets a test fill answers before the window takes a camera that is already plugged
    // in, as the second window in GroupSkinsWithoutColumnsOrTiles needs.
    CameraDlg& Open(const std::function<void(CameraDlg&)>& prepare = {}) { return ShowDlg(prepare); }
    // The camera plugged in with its drive mounted at folder.
    void PlugInCamera(const fs::path& folder, const UsbStick& stick = kCamera)
    {
        // plugIn adds the USB device and returns its partition. That partition is mounted as exfat
        // at folder and remembered by stick name, so a later remount elsewhere can reuse it.
        const std::string partition = plugIn(system_, stick);
        system_.mount(partition, folder, "exfat");
        partitions_[stick.name] = partition;
    }
    // The folder as the window names it to the scan, for example .../media/CAM becomes
    // .../media/CAM/. Keys of answers and gates must be built with it, or a scan finds no answer.
    std::wstring DriveOf(const fs::path& folder) const { return Wide(folder) + L"/"; }
    // The user opens the camera page (from the local page, as at start).
    void SelectCameraPage()
    {
        auto* camera = static_cast<COptionUI*>(dlg_->Find(L"myCameraOpt"));
        // When the camera page is already selected, the local page is chosen first. Each call then
        // makes a real switch to the camera page, which is where the tests expect the camera to be
        // looked at again.
        if (camera->IsSelected()) {
            Click(hwnd_, dlg_->Find(L"localFileOpt"));
            dlg_->Layout();
        }
        Click(hwnd_, camera);
        dlg_->Layout();
    }
    bool WaitForList()
    {
        // Polls until the list pane shows. The Layout afterwards puts tiles at their final
        // positions before any click uses them. The result goes back so callers can assert on it.
        const bool shown = WaitFor([&] { return dlg_->Find(L"CameraOnLine")->IsVisible(); });
        dlg_->Layout();
        return shown;
    }
    // The camera shown with these files.
    void ShowCamera(const CameraFileMap& files)
    {
        // Always the same folder, so GroupSkinsWithoutColumnsOrTiles can find the camera again at
        // this path for a second window.
        const fs::path folder = dir_.path() / "media" / "CAM";
        {
            std::lock_guard lock(dlg_->scanMutex);
            // Written before the camera is plugged in, so the scan started by SelectCameraPage
            // already finds its answer.
            dlg_->answers[DriveOf(folder)] = files;
        }
        PlugInCamera(folder);
        SelectCameraPage();
        ASSERT_TRUE(WaitForList());
    }
    CControlUI* Tile(int row, int column)
    {
        // Searches the whole panel by name and returns null when no tile has that name. Tooltips
        // and the selection loops use the null to know where a row ends.
        return dlg_->GetPaintManager().FindSubControlByName(dlg_->Panel(), TileName(row, column).c_str());
    }
    CControlUI* GroupBox(int row)
    {
        // The checkbox of the group at that row, which selects or clears the whole group.
        return dlg_->GetPaintManager().FindSubControlByName(dlg_->Panel()->GetItemAt(row), L"chkBoxFileExploreItem");
    }
    // Scrolls the panel until the control is in view, then clicks it.
    void ClickInPanel(CControlUI* control)
    {
        ASSERT_NE(control, nullptr);
        CContainerUI* panel = dlg_->Panel();
        const RECT view = panel->GetPos();
        const RECT at = control->GetPos();
        // A control closer than 12 pixels to either edge, or outside the view, is scrolled so its
        // top sits 12 pixels below the view's top. For example, view top 100 and control top 500
        // add 388 to cy. Layout then moves the controls before Click reads their position.
        if (at.top < view.top + 12 || at.bottom > view.bottom - 12) {
            SIZE pos = panel->GetScrollPos();
            pos.cy += at.top - view.top - 12;
            panel->SetScrollPos(pos);
            dlg_->Layout();
        }
        Click(hwnd_, control);
        dlg_->Layout();
    }
    // Goes through the Option interface, so it works for tiles, group checkboxes and the
    // select-all box alike.
    bool IsSelected(CControlUI* option) { return static_cast<COptionUI*>(option->GetInterface(L"Option"))->IsSelected(); }
    std::vector<std::wstring> KeyTexts() const
    {
        std::vector<std::wstring> keys;
        for (const CString& k : dlg_->Keys())
            keys.push_back(k.str());
        return keys;
    }
    std::vector<std::wstring> Tooltips(int row)
    {
        std::vector<std::wstring> names;
        // Stops at the first column with no tile; each tooltip is the file's name.
        for (int column = 0; CControlUI* tile = Tile(row, column); ++column)
            names.push_back(tile->GetToolTip().str());
        return names;
    }
    static std::wstring Status(int selected, int total)
    {
        // The exact status line the page writes for a selected count and a total; for example,
        // Status(1, 3) is the text after one of three files is clicked.
        return L"已选中" + std::to_wstring(selected) + L"项  |  总共" + std::to_wstring(total) + L"项";
    }

    // Members initialise in declaration order, so dir_ must come before system_, whose root lies
    // inside dir_.
    testsupport::TempDir dir_{"camerapage"};
    FakeSystem system_{dir_.path() / "root"};
    std::map<std::string, std::string> partitions_;
};

// Detection, scan and tiles end to end: the camera's drive is a folder of
// generated camera photos and videos, read by the real scanner.
TEST_F(CameraPage, ACameraDriveOfGeneratedFilesIsListed)
{
    // A drive name with a space in it, and files both in DCIM and in a subfolder of it. The byName
    // check below shows the scan goes into subfolders.
    const fs::path drive = dir_.path() / "media" / "PELKO 360";
    fs::create_directories(drive / "DCIM" / "100PELKO");
    const camgen::RGBAImage scene = camgen::makeTestScene(512, 256);
    const camgen::RGBAImage frame = camgen::renderFisheyeFrame(scene, 1024, 512);
    ASSERT_TRUE(camgen::writeCameraPhoto((drive / "DCIM" / "100PELKO" / "IMG_0001.jpg").string(), frame, {}));
    // Three media files count out of five on the drive: the text file is not media, and other.mp4
    // lacks "AA".
    ASSERT_TRUE(camgen::writeCameraPhoto((drive / "DCIM" / "IMG_0002.jpg").string(), frame, {}));
    camgen::CameraVideoOptions options;
    options.frameCount = 45;
    options.audio = false;
    options.repeatFirstFrame = true;
    std::string error;
    ASSERT_TRUE(camgen::writeCameraVideo((drive / "DCIM" / "VID_0003_AA.mp4").string(), scene, options, &error)) << error;
    // Only the camera's own videos carry "AA".
    ASSERT_TRUE(camgen::writeCameraVideo((drive / "DCIM" / "other.mp4").string(), scene, options, &error)) << error;
    testsupport::writeFile(drive / "DCIM" / "notes.txt", "not media");

    CameraDlg& dlg = Open();
    // Set before the plug-in so this test's scans read the generated files.
    dlg.realScan = true;
    PlugInCamera(drive);
    SelectCameraPage();
    ASSERT_TRUE(WaitFor([&] { return dlg.Find(L"CameraOnLine")->IsVisible(); }));
    dlg.Layout();

    // Created today, so one group of today's local date.
    const std::wstring today = QDate::currentDate().toString("yyyy-MM-dd").toStdWString();
    EXPECT_EQ(KeyTexts(), std::vector<std::wstring>{today});
    EXPECT_EQ(dlg.Total(), 3);
    EXPECT_EQ(dlg.statusTexts.back(), Status(0, 3));
    std::map<std::wstring, const _tagFileExploreItemInfo*> byName;
    for (const auto& file : dlg.Files().at(CString(today)))
        byName[file.strFileName.str()] = &file;
    ASSERT_EQ(byName.size(), 3u);
    ASSERT_TRUE(byName.count(L"IMG_0001.jpg") && byName.count(L"IMG_0002.jpg") && byName.count(L"VID_0003_AA.mp4"));
    // strFolder is the drive path plus the subfolders, with forward slashes and a trailing slash.
    EXPECT_EQ(byName[L"IMG_0001.jpg"]->strFolder.str(), DriveOf(drive) + L"DCIM/100PELKO/");

    // The video's tile shows its length as ffprobe reads it, rounded.
    std::string seconds;
    ASSERT_EQ(testsupport::runShell("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                        testsupport::shellQuote((drive / "DCIM" / "VID_0003_AA.mp4").string()),
                                    &seconds),
              0);
    // Rounded to whole seconds and laid out as hours, minutes and seconds; for example, 75 seconds
    // gives 00:01:15.
    const int whole = static_cast<int>(std::lround(std::stod(seconds)));
    char length[16];
    std::snprintf(length, sizeof length, "%02d:%02d:%02d", whole / 3600, whole / 60 % 60, whole % 60);
    // Thumbnails go under the temporary HOME, in PelkoDownLoad/videoThumbnail.
    const fs::path thumbnails = home_.path() / "PelkoDownLoad" / "videoThumbnail";
    std::vector<fs::path> made;
    // The three tiles of row 0 are matched to files by tooltip, so their order within the row is
    // not assumed.
    for (int column = 0; column < 3; ++column) {
        auto* tile = static_cast<COptionUI*>(Tile(0, column));
        ASSERT_NE(tile, nullptr);
        const _tagFileExploreItemInfo& file = *byName.at(tile->GetToolTip().str());
        // Thumbnails are small bitmaps the scan wrote.
        const fs::path thumbnail(QString::fromStdWString(file.strThumbnail.str()).toStdString());
        EXPECT_EQ(thumbnail.parent_path(), thumbnails);
        EXPECT_TRUE(fs::is_regular_file(thumbnail));
        made.push_back(thumbnail);
        if (file.strFileType == L"1")
            EXPECT_EQ(Narrow(tile->GetText()), length);
        else
            EXPECT_EQ(tile->GetText().str(), L"");
    }

    // A real click selects a tile.
    ClickInPanel(Tile(0, 1));
    EXPECT_EQ(dlg.statusTexts.back(), Status(1, 3));
    // The picture goes to ULVO_TEST_TMP when it is set, otherwise /tmp.
    const fs::path out = fs::path(std::getenv("ULVO_TEST_TMP") ? std::getenv("ULVO_TEST_TMP") : "/tmp") / "camerapage" / "camera.png";
    fs::create_directories(out.parent_path());
    ASSERT_TRUE(ulvo::ui::RenderWindowToPng(hwnd_, out.string()));

    // The thumbnails go with the window; the camera's files stay.
    ::DestroyWindow(hwnd_);
    // Pending events run after DestroyWindow and before the object goes, so teardown finishes
    // before the thumbnails are looked for.
    ulvo::ui::ProcessEvents();
    dlg_.reset();
    for (const fs::path& thumbnail : made)
        EXPECT_FALSE(fs::exists(thumbnail)) << thumbnail;
    EXPECT_TRUE(fs::exists(drive / "DCIM" / "IMG_0002.jpg"));
}

// A window closed while its scan runs stops and joins the scan, and no
// thumbnail the scan wrote stays behind.
TEST_F(CameraPage, ClosingDuringAScanLeavesNoThumbnails)
{
    const fs::path drive = dir_.path() / "media" / "BUSY";
    fs::create_directories(drive);
    const camgen::RGBAImage frame = camgen::renderFisheyeFrame(camgen::makeTestScene(128, 64), 512, 256);
    ASSERT_TRUE(camgen::writeCameraPhoto((drive / "IMG_0000.jpg").string(), frame, {}));
    // Three hundred copies of one photo make the scan long enough for the window to be closed in
    // the middle of it.
    for (int i = 1; i < 300; ++i)
        fs::copy_file(drive / "IMG_0000.jpg", drive / ("IMG_" + std::to_string(1000 + i) + ".jpg"));

    CameraDlg& dlg = Open();
    dlg.realScan = true;
    PlugInCamera(drive);
    SelectCameraPage();
    // The scan has started, so closing now finds it running.
    ASSERT_TRUE(WaitFor([&] { return dlg.Scans() == 1; }));
    const fs::path thumbnails = home_.path() / "PelkoDownLoad" / "videoThumbnail";
    // Some thumbnails written, the scan not done.
    WaitFor([&] { return !fs::is_empty(thumbnails); });
    ::DestroyWindow(hwnd_);
    // Destroying the object stops and joins the scan, as the destructor shows, before the folder
    // is checked.
    dlg_.reset();
    // On failure, the message gives how many files are left.
    EXPECT_TRUE(fs::is_empty(thumbnails)) << std::distance(fs::directory_iterator(thumbnails), fs::directory_iterator());
}

// The camera as the detector finds it, step by step, and the pane, text
// and scans of each state.
TEST_F(CameraPage, EachCameraStateShowsItsPane)
{
    CameraDlg& dlg = Open();
    const fs::path folder = dir_.path() / "media" / "Pelko Cam";
    // While this gate is shut, the scan of the mounted drive cannot return, so the page can be
    // seen in its waiting state.
    auto gate = std::make_shared<Gate>();
    {
        std::lock_guard lock(dlg.scanMutex);
        dlg.gates[DriveOf(folder)] = gate;
        dlg.answers[DriveOf(folder)] = Groups({2});
    }
    // The name, then the space as the detector measures it; other programs
    // may write to the disk meanwhile, so the free space may move a little.
    auto spaceText = [&] {
        // A separate detector on the same roots measures what the page should show, with the same
        // two-line format.
        CUsbCameraDetector detector(Roots());
        int found = 0;
        EXPECT_EQ(detector.DetectCamera(&found), S_OK);
        _tagCameraDeviceInfo info{};
        detector.GetCameraInfo(&info);
        CString text;
        text.Format(L"Pelko 360 Camera USB Device\r\n%.2fGB / %.2fGB", static_cast<double>(info.freeAvailableGB),
                    static_cast<double>(info.totalGB));
        return text.str();
    };
    // Texts without " / " must match exactly. Otherwise the first line must match, the text from "
    // / " on (the total) must match, and the free space may differ by less than 0.5. For example,
    // seen 12.50GB against expected 12.34GB, with equal totals, passes.
    auto sameText = [](const std::wstring& seen, const std::wstring& expected) {
        const size_t slash = expected.find(L" / ");
        if (slash == std::wstring::npos)
            return seen == expected;
        // Index just past the line break. The prefix compared includes the name and "\r\n", and
        // stod reads the free figure that follows.
        const size_t line = expected.find(L"\n") + 1;
        const bool rest = seen.size() > line && seen.compare(0, line, expected, 0, line) == 0 &&
            seen.ends_with(expected.substr(slash));
        return rest && std::abs(std::stod(seen.substr(line)) - std::stod(expected.substr(line))) < 0.5;
    };
    std::string partition;
    // infoTop and infoHeight are the info label's top padding and fixed height. scans is how many
    // scans should have started by then, and groups how many date groups the panel should hold.
    struct Step {
        const char* what;
        std::function<void()> action;
        const wchar_t* pane;
        std::function<std::wstring()> text;
        int infoTop, infoHeight;
        size_t scans;
        int groups;
    };
    // Only the offline pane sets the label lower and shorter, with a top of 2 + 15 and a height of
    // 30. Every other state uses 2 and 60.
    const std::vector<Step> steps = {
        {"no camera", [&] { SelectCameraPage(); }, L"CameraOffLine", [] { return std::wstring(L"未连接设备"); }, 2 + 60 / 4, 60 / 2, 0, 0},
        {"found without a drive",
         [&] {
             partition = plugIn(system_, kCamera);
             SelectCameraPage();
         },
         L"CameraNoDrive", [] { return std::wstring(L"Pelko 360 Camera USB Device\r\nNo drive mounted"); }, 2, 60, 0, 0},
        {"waiting for the scan",
         [&] {
             system_.mount(partition, folder, "exfat");
             SelectCameraPage();
         },
         L"CameraWaiting", spaceText, 2, 60, 1, 0},
        {"shown", [&] { gate->Open(); ASSERT_TRUE(WaitForList()); }, L"CameraOnLine", spaceText, 2, 60, 1, 1},
        {"shown, page opened again", [&] { SelectCameraPage(); }, L"CameraOnLine", spaceText, 2, 60, 1, 1},
        {"unplugged",
         [&] {
             system_.unmountAll();
             system_.removeUsbDevice(kCamera.name);
             SelectCameraPage();
         },
         L"CameraOffLine", [] { return std::wstring(L"未连接设备"); }, 2 + 60 / 4, 60 / 2, 1, 0},
        {"an unnamed camera without a drive",
         [&] {
             // A stick with blank name fields, for which the page shows its fallback name.
             plugIn(system_, {"1-4", "0951", "4d01", "UNNAMED00001", "8", "sde", 8, 64, "        ", "                "});
             SelectCameraPage();
         },
         L"CameraNoDrive", [] { return std::wstring(L"未知设备\r\nNo drive mounted"); }, 2, 60, 1, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.action();
        ulvo::ui::ProcessEvents();
        // Exactly one of the four panes is visible in each step.
        for (const wchar_t* pane : {L"CameraOffLine", L"CameraNoDrive", L"CameraWaiting", L"CameraOnLine"})
            EXPECT_EQ(dlg.Find(pane)->IsVisible(), std::wstring(pane) == step.pane) << Narrow(CDuiString(pane));
        auto* info = static_cast<CLabelUI*>(dlg.Find(L"cameraInfoText"));
        const std::wstring expected = step.text();
        EXPECT_TRUE(sameText(info->GetText().str(), expected)) << Narrow(info->GetText()) << " | " << Narrow(CDuiString(expected.c_str()));
        EXPECT_EQ(info->GetPadding().top, step.infoTop);
        EXPECT_EQ(info->GetFixedHeight(), step.infoHeight);
        // The name and space are on screen, on two lines.
        EXPECT_TRUE(info->IsVisible());
        EXPECT_EQ(info->GetTextStyle() & DT_SINGLELINE, 0u);
        // First waits for at least the expected count, then checks it exactly, so a scan too many
        // also fails.
        WaitFor([&] { return dlg.Scans() >= step.scans; });
        EXPECT_EQ(dlg.Scans(), step.scans);
        EXPECT_EQ(dlg.Panel()->GetCount(), step.groups);
        // Each state as a picture, for reviewers.
        const fs::path out = fs::path(std::getenv("ULVO_TEST_TMP") ? std::getenv("ULVO_TEST_TMP") : "/tmp") / "camerapage" /
            ("state-" + std::to_string(&step - steps.data()) + ".png");
        fs::create_directories(out.parent_path());
        EXPECT_TRUE(ulvo::ui::RenderWindowToPng(hwnd_, out.string()));
    }
    // The status line reads nothing of nothing until the two-file scan shows, and goes back to
    // zero totals once the camera is unplugged.
    EXPECT_EQ(dlg.statusTexts,
              (std::vector<std::wstring>{Status(0, 0), Status(0, 0), Status(0, 0), Status(0, 2), Status(0, 2), Status(0, 0),
                                         Status(0, 0), Status(0, 0)}));
}

TEST_F(CameraPage, ANewCameraOrANewMountIsTakenAndAStaleScanDropped)
{
    CameraDlg& dlg = Open();
    const fs::path first = dir_.path() / "media" / "A";
    const fs::path second = dir_.path() / "media" / "B";
    auto firstGate = std::make_shared<Gate>();
    {
        std::lock_guard lock(dlg.scanMutex);
        dlg.gates[DriveOf(first)] = firstGate;
        dlg.answers[DriveOf(first)] = Groups({3});
        dlg.answers[DriveOf(second)] = Groups({1, 1});
    }
    // The first mount's scan is held at its gate, so the page is left waiting on folder A.
    PlugInCamera(first);
    SelectCameraPage();
    EXPECT_TRUE(dlg.Find(L"CameraWaiting")->IsVisible());
    EXPECT_EQ(dlg.CameraFolder().str(), DriveOf(first));

    // The same camera mounted elsewhere while its first scan still runs.
    system_.unmountAll();
    // The same partition is mounted at B while A's scan is still held. The page moves to B, whose
    // scan has no gate and is shown at once.
    system_.mount(partitions_[kCamera.name], second, "exfat");
    SelectCameraPage();
    EXPECT_EQ(dlg.CameraFolder().str(), DriveOf(second));
    ASSERT_TRUE(WaitForList());
    EXPECT_EQ(KeyTexts(), (std::vector<std::wstring>{L"2026-12-01", L"2026-12-02"}));
    // A's scan is released only after B's result is on screen, and the joins let it run to the
    // end; its three files must not replace B's two.
    firstGate->Open();
    dlg.WaitForScans();
    ulvo::ui::ProcessEvents();
    EXPECT_EQ(dlg.Total(), 2) << "the first scan's result is stale";
    EXPECT_EQ(dlg.Panel()->GetCount(), 2);

    // Another camera on the same mount point.
    const UsbStick other{"1-3", "0951", "4d01", "PC360B0000000042", "7", "sdd", 8, 48, "Pelko   ", "360 Camera      "};
    system_.unmountAll();
    system_.removeUsbDevice(kCamera.name);
    {
        std::lock_guard lock(dlg.scanMutex);
        dlg.answers[DriveOf(second)] = Groups({4});
    }
    PlugInCamera(second, other);
    SelectCameraPage();
    ASSERT_TRUE(WaitForList());
    EXPECT_EQ(dlg.Total(), 4);
    EXPECT_EQ(dlg.Scans(), 3u);
}

// Names, order and geometry of groups and tiles for a few group sizes.
TEST_F(CameraPage, GroupsAndTilesAreNamedAndPlaced)
{
    CameraDlg& dlg = Open();
    CameraFileMap files = Groups({2, 5, 1});
    // Positions 3 and 4 of the second group become videos, one with no duration and one with a
    // length. The total stays 2 + 5 + 1 = 8.
    files[CString(L"2026-12-02")][3] = Video(L"clip.mp4", L"");
    files[CString(L"2026-12-02")][4] = Video(L"long.mp4", L"00:01:05");
    ShowCamera(files);
    EXPECT_EQ(dlg.Total(), 8);
    EXPECT_EQ(KeyTexts(), (std::vector<std::wstring>{L"2026-12-01", L"2026-12-02", L"2026-12-03"}));
    EXPECT_EQ(dlg.statusTexts.back(), Status(0, 8));

    CPaintManagerUI& pm = dlg.GetPaintManager();
    const std::vector<int> sizes = {2, 5, 1};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        CControlUI* group = dlg.Panel()->GetItemAt(row);
        EXPECT_EQ(pm.FindSubControlByName(group, L"FileExploreItemTime")->GetText().str(), KeyTexts()[row]);
        auto* layout = static_cast<CTileLayoutUI*>(pm.FindSubControlByName(group, L"FileExploreItemTitleLayout"));
        ASSERT_EQ(layout->GetCount(), sizes[row]);
        for (int column = 0; column < sizes[row]; ++column)
            EXPECT_EQ(layout->GetItemAt(column)->GetName().str(), TileName(row, column));
    }
    // Photo and video tiles.
    auto* photo = static_cast<COptionUI*>(Tile(1, 0));
    EXPECT_EQ(photo->GetToolTip().str(), L"2026-12-02_0.jpg");
    EXPECT_EQ(std::wstring(photo->GetNormalImage()), L"FilePage\\fileOption-initial_image.png");
    EXPECT_EQ(std::wstring(photo->GetSelectedImage()), L"FilePage\\fileOption-click_image.png");
    EXPECT_EQ(photo->GetText().str(), L"");
    auto* clip = static_cast<COptionUI*>(Tile(1, 3));
    // An empty duration shows as zero time, not as empty text.
    EXPECT_EQ(clip->GetText().str(), L"00:00:00");
    EXPECT_EQ(clip->GetTextColor(), 0x80FFFFFFu);
    EXPECT_EQ(std::wstring(clip->GetForeImage()), L"file='VideoPage\\videoLabel.png' source='0,0,38,37' dest='50,50,88,87'");
    EXPECT_EQ(std::wstring(clip->GetHotImage()), L"FilePage\\fileOption-hover.png");
    EXPECT_EQ(static_cast<COptionUI*>(Tile(1, 4))->GetText().str(), L"00:01:05");

    // Geometry: 4 columns of 160 x 120 with 10 between tiles and rows; the
    // date line and gaps take 85.
    struct Case {
        int files, layoutHeight, groupHeight;
    };
    // Each row of tiles is 120 high, with 10 between rows, plus 85 for the group. For example, 5
    // files make two rows: 2 * 120 + 10 = 250 for the layout and 335 for the group. Nine files
    // make three rows, 380 and 465.
    const std::vector<Case> cases = {{1, 120, 205}, {4, 120, 205}, {5, 250, 335}, {7, 250, 335}, {8, 250, 335}, {9, 380, 465}};
    std::vector<int> groupSizes;
    for (const Case& c : cases)
        groupSizes.push_back(c.files);
    // Fed straight in as the current scan's result, with 1 + 4 + 5 + 7 + 8 + 9 = 34 files in all.
    dlg.Feed(Groups(groupSizes));
    ASSERT_TRUE(WaitFor([&] { return dlg.Total() == 34; }));
    dlg.Layout();
    for (size_t row = 0; row < cases.size(); ++row) {
        SCOPED_TRACE(cases[row].files);
        CControlUI* group = dlg.Panel()->GetItemAt(static_cast<int>(row));
        CControlUI* layout = pm.FindSubControlByName(group, L"FileExploreItemTitleLayout");
        EXPECT_EQ(layout->GetFixedHeight(), cases[row].layoutHeight);
        EXPECT_EQ(group->GetFixedHeight(), cases[row].groupHeight);
        EXPECT_EQ(group->GetHeight(), cases[row].groupHeight);
        const RECT origin = layout->GetPos();
        for (int column = 0; column < cases[row].files; ++column) {
            const RECT at = Tile(static_cast<int>(row), column)->GetPos();
            // Column c sits at c % 4 * 170 across and c / 4 * 130 down; for example, the sixth
            // tile (c = 5) is at 170, 130.
            EXPECT_EQ(at.left - origin.left, column % 4 * 170) << column;
            EXPECT_EQ(at.top - origin.top, column / 4 * 130) << column;
            EXPECT_EQ(at.right - at.left, 160);
            EXPECT_EQ(at.bottom - at.top, 120);
        }
        // The last row of tiles ends where the layout ends.
        EXPECT_EQ(Tile(static_cast<int>(row), cases[row].files - 1)->GetPos().bottom, origin.bottom);
    }
}

// Group skins the page does not expect: tiles without fixed columns take one
// column each, a group without a tile layout shows its date alone.
TEST_F(CameraPage, GroupSkinsWithoutColumnsOrTiles)
{
    const fs::path skin = dir_.path() / "skin";
    fs::copy(SkinFolder(), skin, fs::copy_options::recursive);
    // The copied skin is used from here on, so the edited item file is what the window loads.
    CPaintManagerUI::SetResourcePath(Wide(skin / "").c_str());
    const std::string original = testsupport::readFile(SkinFolder() / "FileExplorerPanelItem.xml");
    const std::string columns = " columns=\"4\"";
    // The edit below depends on this exact attribute text being in the skin.
    ASSERT_NE(original.find(columns), std::string::npos);

    std::string noColumns = original;
    noColumns.erase(noColumns.find(columns), columns.size());
    testsupport::writeFile(skin / "FileExplorerPanelItem.xml", noColumns);
    CameraDlg& dlg = Open();
    ShowCamera(Groups({3}));
    CControlUI* layout = dlg.GetPaintManager().FindSubControlByName(dlg.Panel()->GetItemAt(0), L"FileExploreItemTitleLayout");
    // With no columns attribute, three tiles stack in one column, giving 3 * 120 + 2 * 10 = 380.
    EXPECT_EQ(layout->GetFixedHeight(), 3 * 120 + 2 * 10);
    ClickInPanel(Tile(0, 2));
    EXPECT_EQ(dlg.Selected(), 1);
    ::DestroyWindow(hwnd_);
    ulvo::ui::ProcessEvents();
    dlg_.reset();

    const size_t tiles = original.find("<TileLayout");
    std::string noTiles = original;
    // Cuts from "<TileLayout" through the next "/>", so the element must be self-closing in the
    // skin.
    noTiles.erase(tiles, noTiles.find("/>", tiles) + 2 - tiles);
    testsupport::writeFile(skin / "FileExplorerPanelItem.xml", noTiles);
    // The camera is still there: the window takes it as it starts.
    CameraDlg& second = Open([&](CameraDlg& dlg) { dlg.answers[DriveOf(dir_.path() / "media" / "CAM")] = Groups({2, 1}); });
    SelectCameraPage();
    ASSERT_TRUE(WaitForList());
    ASSERT_EQ(second.Panel()->GetCount(), 2);
    EXPECT_EQ(second.GetPaintManager().FindSubControlByName(second.Panel()->GetItemAt(1), L"FileExploreItemTime")->GetText().str(),
              L"2026-12-02");
    // No tile exists, yet the groups and their dates still show.
    EXPECT_EQ(Tile(0, 0), nullptr);
    ClickInPanel(GroupBox(1));
    Click(hwnd_, second.Find(L"CameraFileAllSelectedChkBox"));
    // The group box and select-all count files, not tiles: 2 + 1 = 3 selected, with no tile on
    // screen.
    EXPECT_EQ(second.Selected(), 3);
    Click(hwnd_, second.Find(L"CameraFileDeleteSelectedBtn"));
    EXPECT_EQ(second.Panel()->GetCount(), 0);
}

TEST_F(CameraPage, ClickingEveryTileSelectsAllAndDeleteEmptiesThePage)
{
    CameraDlg& dlg = Open();
    ShowCamera(Groups({2, 3}));
    // Cleared so that each click's own status text is checked.
    dlg.statusTexts.clear();
    int selected = 0;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < (row == 0 ? 2 : 3); ++column) {
            ClickInPanel(Tile(row, column));
            EXPECT_TRUE(IsSelected(Tile(row, column)));
            ++selected;
            EXPECT_EQ(dlg.statusTexts.back(), Status(selected, 5));
        }
    EXPECT_EQ(dlg.Selection(), (std::map<int, std::set<int>>{{0, {0, 1}}, {1, {0, 1, 2}}}));
    for (const auto& [key, files] : dlg.Files())
        for (const auto& file : files)
            EXPECT_EQ(file.nUnchecked, 0);
    // A second click clears a tile.
    ClickInPanel(Tile(1, 1));
    EXPECT_EQ(dlg.statusTexts.back(), Status(4, 5));
    EXPECT_EQ(dlg.Files().at(CString(L"2026-12-02"))[1].nUnchecked, 1);
    // Selected again, so the delete below takes all five files and empties the page.
    ClickInPanel(Tile(1, 1));

    Click(hwnd_, dlg.Find(L"CameraFileDeleteSelectedBtn"));
    ulvo::ui::ProcessEvents();
    EXPECT_EQ(dlg.Panel()->GetCount(), 0);
    EXPECT_TRUE(dlg.Files().empty());
    EXPECT_TRUE(dlg.Keys().empty());
    EXPECT_TRUE(dlg.Selection().empty());
    EXPECT_EQ(dlg.statusTexts.back(), Status(0, 0));
    // Nothing left to delete.
    Click(hwnd_, dlg.Find(L"CameraFileDeleteSelectedBtn"));
    EXPECT_EQ(dlg.statusTexts.back(), Status(0, 0));
}

TEST_F(CameraPage, SelectAllThenClearAll)
{
    CameraDlg& dlg = Open();
    ShowCamera(Groups({2, 3, 1}));
    // One tile is already selected, so the select-all click must take all six, not just toggle
    // that one.
    ClickInPanel(Tile(1, 1));
    CControlUI* all = dlg.Find(L"CameraFileAllSelectedChkBox");
    Click(hwnd_, all);
    EXPECT_TRUE(IsSelected(all));
    EXPECT_EQ(dlg.Selected(), 6);
    EXPECT_EQ(dlg.statusTexts.back(), Status(6, 6));
    EXPECT_EQ(dlg.Selection(), (std::map<int, std::set<int>>{{0, {0, 1}}, {1, {0, 1, 2}}, {2, {0}}}));
    for (int row = 0; row < 3; ++row) {
        EXPECT_TRUE(IsSelected(GroupBox(row)));
        for (int column = 0; Tile(row, column); ++column)
            EXPECT_TRUE(IsSelected(Tile(row, column)));
    }
    // A second click on the select-all box clears every tile and group box, and marks every file
    // unchecked.
    Click(hwnd_, all);
    EXPECT_FALSE(IsSelected(all));
    EXPECT_EQ(dlg.Selected(), 0);
    EXPECT_TRUE(dlg.Selection().empty());
    EXPECT_EQ(dlg.statusTexts.back(), Status(0, 6));
    for (int row = 0; row < 3; ++row) {
        EXPECT_FALSE(IsSelected(GroupBox(row)));
        for (int column = 0; Tile(row, column); ++column)
            EXPECT_FALSE(IsSelected(Tile(row, column)));
    }
    for (const auto& [key, files] : dlg.Files())
        for (const auto& file : files)
            EXPECT_EQ(file.nUnchecked, 1);
}

TEST_F(CameraPage, DeletingGroupsZeroAndTwoKeepsOneAndThree)
{
    CameraDlg& dlg = Open();
    ShowCamera(Groups({2, 3, 1, 4}));
    // Each group box selects its whole group, 2 + 1 = 3 of the 10 files.
    ClickInPanel(GroupBox(0));
    ClickInPanel(GroupBox(2));
    EXPECT_EQ(dlg.Selection(), (std::map<int, std::set<int>>{{0, {0, 1}}, {2, {0}}}));
    EXPECT_EQ(dlg.statusTexts.back(), Status(3, 10));
    Click(hwnd_, dlg.Find(L"CameraFileDeleteSelectedBtn"));
    dlg.Layout();

    // The remaining groups move up a row: the old group 1 is now row 0 and group 3 is row 1. The
    // selection is empty afterwards.
    EXPECT_EQ(KeyTexts(), (std::vector<std::wstring>{L"2026-12-02", L"2026-12-04"}));
    ASSERT_EQ(dlg.Panel()->GetCount(), 2);
    EXPECT_EQ(Tooltips(0), (std::vector<std::wstring>{L"2026-12-02_0.jpg", L"2026-12-02_1.jpg", L"2026-12-02_2.jpg"}));
    EXPECT_EQ(Tooltips(1).size(), 4u);
    EXPECT_FALSE(IsSelected(GroupBox(0)));
    EXPECT_TRUE(dlg.Selection().empty());
    EXPECT_EQ(dlg.Total(), 7);
    EXPECT_EQ(dlg.statusTexts.back(), Status(0, 7));
}

TEST_F(CameraPage, ClearingAGroupWhoseTilesWereClearedChangesNothing)
{
    CameraDlg& dlg = Open();
    ShowCamera(Groups({3}));
    // Checking the group box selects its three tiles. Clearing each tile by hand leaves the box
    // checked with nothing selected.
    ClickInPanel(GroupBox(0));
    EXPECT_EQ(dlg.Selected(), 3);
    for (int column = 0; column < 3; ++column)
        ClickInPanel(Tile(0, column));
    EXPECT_EQ(dlg.Selected(), 0);
    EXPECT_TRUE(IsSelected(GroupBox(0)));
    // Clicking the box then clears an already empty group, and nothing comes back selected.
    ClickInPanel(GroupBox(0));
    EXPECT_EQ(dlg.Selected(), 0);
    EXPECT_TRUE(dlg.Selection().empty());
    EXPECT_EQ(dlg.statusTexts.back(), Status(0, 3));
}

// Both used to reach groups and records through indices that a delete had
// made stale.
TEST_F(CameraPage, DeletingTheLastGroupTwiceAndAPartialDelete)
{
    CameraDlg& dlg = Open();
    ShowCamera(Groups({4, 2}));
    // Every tile of the last group, delete, delete again.
    ClickInPanel(Tile(1, 0));
    ClickInPanel(Tile(1, 1));
    CControlUI* remove = dlg.Find(L"CameraFileDeleteSelectedBtn");
    Click(hwnd_, remove);
    // The second delete has nothing selected, and the remaining group must be left alone.
    Click(hwnd_, remove);
    dlg.Layout();
    EXPECT_EQ(KeyTexts(), (std::vector<std::wstring>{L"2026-12-01"}));
    EXPECT_EQ(dlg.Total(), 4);

    // The middle two of four, then the new last: only what was selected goes.
    ClickInPanel(Tile(0, 1));
    ClickInPanel(Tile(0, 2));
    Click(hwnd_, remove);
    dlg.Layout();
    EXPECT_EQ(Tooltips(0), (std::vector<std::wstring>{L"2026-12-01_0.jpg", L"2026-12-01_3.jpg"}));
    EXPECT_EQ(dlg.statusTexts.back(), Status(0, 2));
    // After the partial delete, column 1 is 2026-12-01_3.jpg; clicking it selects that file, which
    // is then deleted.
    ClickInPanel(Tile(0, 1));
    EXPECT_EQ(dlg.statusTexts.back(), Status(1, 2));
    Click(hwnd_, remove);
    dlg.Layout();
    EXPECT_EQ(Tooltips(0), (std::vector<std::wstring>{L"2026-12-01_0.jpg"}));
    EXPECT_EQ(dlg.Total(), 1);
    EXPECT_EQ(dlg.statusTexts.back(), Status(0, 1));

    // Ignored while exports wait in the queue.
    ClickInPanel(Tile(0, 0));
    dlg.QueueExport();
    Click(hwnd_, remove);
    // With an export queued, the delete neither removes the file nor clears the selection.
    EXPECT_EQ(dlg.Total(), 1);
    EXPECT_EQ(dlg.Selected(), 1);
}

// After a disconnect and another camera's files, tile 0_0 is the new
// camera's first file; a tile name that names nothing is ignored.
TEST_F(CameraPage, AfterAReconnectTilesNameTheNewFiles)
{
    CameraDlg& dlg = Open();
    ShowCamera(Groups({2, 2}));
    ClickInPanel(Tile(1, 0));
    EXPECT_EQ(dlg.Selected(), 1);

    system_.unmountAll();
    system_.removeUsbDevice(kCamera.name);
    SelectCameraPage();
    // Unplugging clears the groups, the selection and both counts, not just the pane.
    EXPECT_TRUE(dlg.Find(L"CameraOffLine")->IsVisible());
    EXPECT_TRUE(dlg.Keys().empty());
    EXPECT_TRUE(dlg.Selection().empty());
    EXPECT_EQ(dlg.Selected(), 0);
    EXPECT_EQ(dlg.Total(), 0);

    const UsbStick other{"1-3", "0951", "4d01", "PC360B0000000042", "7", "sdd", 8, 48, "Pelko   ", "360 Camera      "};
    const fs::path folder = dir_.path() / "media" / "OTHER";
    CameraFileMap files;
    files[CString(L"2027-01-15")] = {Photo(L"new.jpg")};
    {
        std::lock_guard lock(dlg.scanMutex);
        dlg.answers[DriveOf(folder)] = files;
    }
    PlugInCamera(folder, other);
    SelectCameraPage();
    ASSERT_TRUE(WaitForList());
    EXPECT_EQ(KeyTexts(), (std::vector<std::wstring>{L"2027-01-15"}));
    // Tile 0_0 now selects the new camera's only file, through the new records.
    ClickInPanel(Tile(0, 0));
    EXPECT_EQ(dlg.Selection(), (std::map<int, std::set<int>>{{0, {0}}}));
    EXPECT_EQ(dlg.Files().at(CString(L"2027-01-15"))[0].nUnchecked, 0);
    EXPECT_EQ(dlg.statusTexts.back(), Status(1, 1));

    // Names that reach no file: a row past the last group, a column past the row's end, a missing
    // column, no numbers at all, a negative row, and trailing characters.
    for (const wchar_t* name : {L"CameraFileExplorePanelBtn1_0", L"CameraFileExplorePanelBtn0_1", L"CameraFileExplorePanelBtn0_",
                                L"CameraFileExplorePanelBtn", L"CameraFileExplorePanelBtn-1_0", L"CameraFileExplorePanelBtn0_0x"}) {
        ::COptionUIEx stray;
        stray.SetName(name);
        TNotifyUI msg;
        msg.sType = DUI_MSGTYPE_CLICK;
        msg.pSender = &stray;
        dlg.OnClick(msg);
        EXPECT_EQ(dlg.Selected(), 1) << Narrow(CDuiString(name));
    }
    EXPECT_EQ(dlg.Selection(), (std::map<int, std::set<int>>{{0, {0}}}));
}

TEST_F(CameraPage, ChangeFolderSetsTheSaveAndFinishedFolders)
{
    std::optional<std::wstring> answer;
    bool disabledWhileAsking = false;
    CameraDlg* dlg = nullptr;
    // The seam answers the folder dialog with answer and records whether the button was disabled
    // while the dialog was open.
    ulvo::ui::ScopedDialogSeam seam({.browseFolder = [&](const ulvo::ui::FolderRequest&) {
        disabledWhileAsking = !dlg->Find(L"btnChangeCameraFolder")->IsEnabled();
        return answer;
    }});
    dlg = &Open();
    SelectCameraPage();
    const std::wstring before = dlg->Find(L"editCameraFolder")->GetText().str();
    const std::wstring finished = dlg->Find(L"editFinishCodecDirectory")->GetText().str();
    const std::wstring chosen = Wide(dir_.path());
    // A cancel and a folder that does not exist both keep the old folder. An existing folder sets
    // both the save folder and the finished folder.
    for (const auto& [reply, expected] : std::vector<std::pair<std::optional<std::wstring>, std::wstring>>{
             {std::nullopt, before}, {chosen + L"/missing", before}, {chosen, chosen}}) {
        answer = reply;
        disabledWhileAsking = false;
        Click(hwnd_, dlg->Find(L"btnChangeCameraFolder"));
        EXPECT_TRUE(disabledWhileAsking);
        EXPECT_TRUE(dlg->Find(L"btnChangeCameraFolder")->IsEnabled());
        EXPECT_EQ(dlg->Find(L"editCameraFolder")->GetText().str(), expected);
        EXPECT_EQ(dlg->Find(L"editFinishCodecDirectory")->GetText().str(), expected == before ? finished : expected);
    }
    // The chosen folder's full path is also the edit's tooltip.
    EXPECT_EQ(dlg->Find(L"editCameraFolder")->GetToolTip().str(), chosen);
}

// A photo's thumbnail is the photo itself, named by its path whatever the
// name holds; a video's is its bitmap. The page as a picture for review.
TEST_F(CameraPage, ThumbnailsAreShownInTheirTiles)
{
    Open();
    const fs::path pictures = dir_.path() / "pictures";
    fs::create_directories(pictures);
    // A 200 x 100 picture whose left half is darker, saved under the given name. The quote,
    // apostrophe and equals sign in the photo names check that the thumbnail path is used as
    // given.
    auto picture = [&](const std::string& name, QColor color) {
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(color);
        QPainter p(&image);
        p.fillRect(0, 0, 100, 100, color.darker(130));
        p.end();
        const fs::path path = pictures / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
        return Wide(path);
    };
    CameraFileMap files;
    files[CString(L"2026-11-30")] = {Photo(L"it's a=b.jpg", picture("it's a=b.jpg", QColor(220, 40, 40))),
                                     Photo(L"say \"hi\".jpg", picture("say \"hi\".jpg", QColor(40, 180, 60))),
                                     Video(L"VID_AA.mp4", L"00:00:12", picture("{thumb-1}.bmp", QColor(40, 80, 220)))};
    files[CString(L"2026-12-01")] = {Photo(L"IMG_0002.jpg", picture("IMG_0002.jpg", QColor(240, 200, 40))),
                                     Video(L"walk_AA.mp4", L"", picture("{thumb-2}.bmp", QColor(120, 60, 160)))};
    ShowCamera(files);
    const fs::path out = fs::path(std::getenv("ULVO_TEST_TMP") ? std::getenv("ULVO_TEST_TMP") : "/tmp") / "camerapage" / "groups.png";
    fs::create_directories(out.parent_path());
    ASSERT_TRUE(ulvo::ui::RenderWindowToPng(hwnd_, out.string()));
    const QImage image(QString::fromStdString(out.string()));
    const std::vector<std::tuple<int, int, QColor>> expected = {
        {0, 0, QColor(220, 40, 40)}, {0, 1, QColor(40, 180, 60)}, {0, 2, QColor(40, 80, 220)}, {1, 0, QColor(240, 200, 40)}};
    for (const auto& [row, column, color] : expected) {
        const RECT at = Tile(row, column)->GetPos();
        // Right of the middle: the lighter half, clear of the play badge.
        const QColor seen = image.pixelColor(at.right - 20, (at.top + at.bottom) / 2 - 20);
        // Passes when the three colour channels differ from the expected colour by less than 40 in
        // all.
        EXPECT_LT(std::abs(seen.red() - color.red()) + std::abs(seen.green() - color.green()) + std::abs(seen.blue() - color.blue()), 40)
            << row << "_" << column << " is " << seen.name().toStdString();
    }
}

} // namespace
