/*
 * Tests CUsbCameraDetector against a FakeSystem that lays out a sysfs tree and a mount table under
 * a temporary folder. Each test plugs USB sticks into that tree, mounts some of them at folders,
 * builds a detector with rootsFor, then calls DetectCamera before reading the record with
 * GetCameraInfo. A camera is matched by vendor and product id, and a config.ini can name another
 * product. The drive root, friendly name and sizes come from the matched device and the mount of
 * its disk. Separate tables cover the bounds checks of DescriptorString, BytesToGB, and how
 * GetDataDrive chooses the data drive.
 */
#include "app/usbcameradetector.h"
#include "fakesystem.h"

#include "platform/win32/utf.h"
#include "support/command.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::writeFile;
using namespace apptest;

namespace {

// The interface class string that every expected device path ends with, after the serial.
constexpr const wchar_t* kInterfaceClass = L"{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

std::wstring wide(const std::string& utf8)
{
    // The result's value() is taken without a check, so every path a test converts must be valid
    // UTF-8.
    return ulvo::Utf8ToWideStrict(utf8).value();
}

// With no config given, the config path points under /nonexistent, so the detector finds no
// config.ini and matches only by the ids it has without one.
UsbCameraDetectorRoots rootsFor(const FakeSystem& system, const fs::path& home, const fs::path& config = {})
{
    UsbCameraDetectorRoots roots;
    roots.system = system.roots();
    roots.home = home;
    roots.configFile = config.empty() ? std::wstring(L"/nonexistent/config.ini") : wide(config.string());
    return roots;
}

// Compares every byte, padding included, with a value-initialised record, which zero-initialises
// all of it. A single byte left over from an earlier fill, such as the 0xAB pattern in
// ForeignDevicesAreNoCamera, fails the check.
bool isEmptyRecord(const _tagCameraDeviceInfo& info)
{
    const _tagCameraDeviceInfo zero{};
    return std::memcmp(&info, &zero, sizeof info) == 0;
}

// Sizes in bytes from df, an oracle independent of statvfs in the code.
struct DfSizes {
    unsigned long long total = 0, available = 0;
};
// Runs df in byte units with only the size and avail columns; tail keeps the last line and drops
// the header.
DfSizes dfSizes(const fs::path& folder)
{
    std::string out;
    EXPECT_EQ(testsupport::runShell("df -B1 --output=size,avail " + testsupport::shellQuote(folder.string()) + " | tail -n 1", &out), 0);
    DfSizes sizes;
    // A missing field leaves its member at zero, which the caller's ASSERT_GT on total catches.
    std::istringstream(out) >> sizes.total >> sizes.available;
    return sizes;
}

// Each test gets a fresh temporary folder with the system root under "root" and the home under
// home/user. SetUp creates the home folder because rootsFor passes it on without creating it.
class Detector : public ::testing::Test {
protected:
    testsupport::TempDir dir{"usbcam"};
    FakeSystem system{dir.path() / "root"};
    fs::path home = dir.path() / "home" / "user";

    void SetUp() override { fs::create_directories(home); }
};

TEST_F(Detector, CameraWithItsDiskMountedBesideAForeignStick)
{
    // The foreign stick is mounted first: a match that lets missing strings
    // pass would take its drive for the camera's.
    const std::string stick = plugIn(system, kForeignStick);
    // The camera is plugged in after the stick, so the stick comes first in the device tree.
    const std::string camera = plugIn(system, kCamera);
    const fs::path stickFolder = dir.path() / "media" / "STICK";
    const fs::path cameraFolder = dir.path() / "media" / "Pelko Cam";
    system.mount(stick, stickFolder, "vfat");
    system.mount(camera, cameraFolder, "exfat");

    CUsbCameraDetector detector(rootsFor(system, home));
    int found = -1;
    EXPECT_EQ(detector.DetectCamera(&found), S_OK);
    EXPECT_EQ(found, 1);
    _tagCameraDeviceInfo info{};
    detector.GetCameraInfo(&info);
    EXPECT_EQ(std::wstring(info.devicePath), std::wstring(L"\\\\?\\usb#vid_0951&pid_4d01#PC360A0123456789#") + kInterfaceClass);
    // The drive root is the mount folder with a trailing slash.
    EXPECT_EQ(std::wstring(info.driveRoot), wide(cameraFolder.string() + "/"));
    EXPECT_EQ(std::wstring(info.friendlyName), L"Pelko 360 Camera USB Device");

    const DfSizes df = dfSizes(cameraFolder);
    ASSERT_GT(df.total, 0u);
    // The total must match df within 1e-3 GiB, about 1 MiB. Free space may change between the
    // detector's read and df's, so the available size gets the looser 0.05.
    EXPECT_NEAR(info.totalGB, df.total / 1073741824.0, 1e-3);
    EXPECT_NEAR(info.freeAvailableGB, df.available / 1073741824.0, 0.05);
    // Total free also counts blocks that only privileged users may use, so it lies between
    // available and total.
    EXPECT_GE(info.totalFreeGB, info.freeAvailableGB);
    EXPECT_LE(info.totalFreeGB, info.totalGB);
}

TEST_F(Detector, ForeignDevicesAreNoCamera)
{
    // Vendor and product both count: a stick of the camera's vendor with
    // another product id is no camera, unless config.ini names that product.
    const UsbStick sameVendor{"1-3", "0951", "1666", "KINGSTON0042", "7", "sdd", 8, 48, "Kingston", "DataTraveler 3.0"};
    system.mount(plugIn(system, kForeignStick), dir.path() / "media" / "STICK", "vfat");
    system.mount(plugIn(system, sameVendor), dir.path() / "media" / "KINGSTON", "vfat");

    CUsbCameraDetector detector(rootsFor(system, home));
    int found = -1;
    EXPECT_EQ(detector.DetectCamera(&found), S_OK);
    // A stick with the camera's vendor but another product is not taken as the camera.
    EXPECT_EQ(found, 0);
    _tagCameraDeviceInfo info;
    // The record is filled with 0xAB first, so that only a full clear of every byte passes
    // isEmptyRecord.
    std::memset(&info, 0xAB, sizeof info);
    detector.GetCameraInfo(&info);
    EXPECT_TRUE(isEmptyRecord(info));

    const fs::path config = dir.path() / "config.ini";
    // The config uses CRLF line endings and names the product as PID_1666, the product id of
    // sameVendor.
    writeFile(config, "[PelkoCamera]\r\nCameraProdID=PID_1666\r\n");
    // A second detector is built with the config path in its roots; the first detector above keeps
    // running without a config.
    CUsbCameraDetector configured(rootsFor(system, home, config));
    EXPECT_EQ(configured.DetectCamera(&found), S_OK);
    EXPECT_EQ(found, 1);
    configured.GetCameraInfo(&info);
    // The matched drive is the mount of the configured product. The foreign stick, which was
    // mounted first, is not taken.
    EXPECT_EQ(std::wstring(info.driveRoot), wide((dir.path() / "media" / "KINGSTON").string() + "/"));
    // The friendly name is the sysfs manufacturer and product strings joined by a space, followed
    // by " USB Device".
    EXPECT_EQ(std::wstring(info.friendlyName), L"Kingston DataTraveler 3.0 USB Device");
}

TEST_F(Detector, VendorPatternsInAnyCaseAndFirstDeviceWins)
{
    // vid_464A is written in upper case, sysfs gives lower case; of two
    // cameras the first in name order (1-2 before 1-10) is taken.
    const UsbStick second{"1-10", "464a", "4d01", "SECONDCAM0001", "8", "sde", 8, 64, "Pelko   ", "360 Camera      "};
    // The camera named "second" is plugged in and mounted first. The one named "1-2" still wins,
    // which shows that names are compared in natural order: as plain strings, "1-10" would sort
    // before "1-2".
    const UsbStick first{"1-2", "464a", "4d01", "FIRSTCAM00001", "9", "sdf", 8, 80, "Pelko   ", "360 Camera      "};
    system.mount(plugIn(system, second), dir.path() / "media" / "SECOND", "exfat");
    system.mount(plugIn(system, first), dir.path() / "media" / "FIRST", "exfat");

    CUsbCameraDetector detector(rootsFor(system, home));
    int found = 0;
    EXPECT_EQ(detector.DetectCamera(&found), S_OK);
    EXPECT_EQ(found, 1);
    _tagCameraDeviceInfo info{};
    detector.GetCameraInfo(&info);
    // The lower-case vid_464a in the path is how sysfs reports the vendor. The test name and its
    // comment give the detector's own pattern in upper case.
    EXPECT_EQ(std::wstring(info.devicePath), std::wstring(L"\\\\?\\usb#vid_464a&pid_4d01#FIRSTCAM00001#") + kInterfaceClass);
    EXPECT_EQ(std::wstring(info.driveRoot), wide((dir.path() / "media" / "FIRST").string() + "/"));
}

TEST_F(Detector, DisconnectLeavesNothingBehind)
{
    system.mount(plugIn(system, kCamera), dir.path() / "media" / "CAM", "exfat");
    CUsbCameraDetector detector(rootsFor(system, home));
    int found = 0;
    // The same detector is used again below, so the second DetectCamera must drop everything the
    // first one found.
    detector.DetectCamera(&found);
    ASSERT_EQ(found, 1);

    system.unmountAll();
    system.removeUsbDevice(kCamera.name);
    // The camera has been unplugged and its disk unmounted before this call, and the result is
    // still S_OK.
    EXPECT_EQ(detector.DetectCamera(&found), S_OK);
    EXPECT_EQ(found, 0);
    _tagCameraDeviceInfo info{};
    detector.GetCameraInfo(&info);
    // If the record still holds a drive from the first detection, the message prints it.
    EXPECT_TRUE(isEmptyRecord(info)) << "stale drive " << ToUtf8(CString(info.driveRoot));
}

TEST_F(Detector, CameraWithoutAMountedDiskHasNoDrive)
{
    plugIn(system, kCamera);
    CUsbCameraDetector detector(rootsFor(system, home));
    int found = 0;
    EXPECT_EQ(detector.DetectCamera(&found), S_OK);
    // A camera without a mounted disk still counts as found: its path and name are filled in,
    // while the drive root and sizes stay empty or zero.
    EXPECT_EQ(found, 1);
    _tagCameraDeviceInfo info{};
    detector.GetCameraInfo(&info);
    EXPECT_NE(std::wstring(info.devicePath), L"");
    EXPECT_EQ(std::wstring(info.driveRoot), L"");
    EXPECT_EQ(std::wstring(info.friendlyName), L"Pelko 360 Camera USB Device");
    EXPECT_EQ(info.totalGB, 0.0f);
    EXPECT_EQ(info.freeAvailableGB, 0.0f);
}

TEST_F(Detector, DescriptorCutShortIsNoMatch)
{
    // A serial number longer than the descriptor buffer: the answer is cut
    // and the serial's offset points at a string without its end.
    UsbStick camera = kCamera;
    // A 600-character serial is too long for the descriptor buffer.
    camera.serial = std::string(600, 'S');
    system.mount(plugIn(system, camera), dir.path() / "media" / "CAM", "exfat");
    CUsbCameraDetector detector(rootsFor(system, home));
    int found = 0;
    detector.DetectCamera(&found);
    // The camera still matches by its ids; only its disk's descriptor fails to resolve.
    EXPECT_EQ(found, 1);
    _tagCameraDeviceInfo info{};
    detector.GetCameraInfo(&info);
    // The long serial makes the device path fill its whole field except the terminator, so the
    // path is cut short rather than overrunning the field.
    EXPECT_EQ(std::wcslen(info.devicePath), std::size(info.devicePath) - 1) << "path cut to the field";
    EXPECT_EQ(std::wstring(info.driveRoot), L"");
}

TEST_F(Detector, NoUsbBusIsNoCameraAnUnreadableOneAFailure)
{
    // With no bus folder at all, DetectCamera reports no camera and still returns S_OK.
    fs::remove_all(system.sys() / "bus");
    CUsbCameraDetector detector(rootsFor(system, home));
    int found = -1;
    EXPECT_EQ(detector.DetectCamera(&found), S_OK);
    EXPECT_EQ(found, 0);

    fs::create_directories(system.sys() / "bus" / "usb");
    // Here the devices entry is a plain file where a folder is expected. That counts as a failure,
    // unlike a missing bus.
    writeFile(system.sys() / "bus" / "usb" / "devices", "not a folder");
    // found is reset to -1 so the next check proves that the failing call writes 0 into it.
    found = -1;
    EXPECT_TRUE(FAILED(detector.DetectCamera(&found)));
    EXPECT_EQ(found, 0);
}

TEST(DescriptorStrings, OffsetsAreBoundedByTheAnswerAndTheBuffer)
{
    // kFixed is where the variable part of the descriptor starts, 36 according to the comment
    // below. Offsets below it point into the fixed header and are rejected.
    constexpr DWORD kFixed = offsetof(ulvo::STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties);
    std::vector<BYTE> buffer(64, 0);
    std::memcpy(buffer.data() + kFixed, "ABC\0DEFGH", 9); // "ABC" at 36, "DEFGH" unterminated from 40
    struct Case {
        const char* what;
        DWORD bufferSize, returned, offset;
        size_t maxLength;
        std::optional<std::wstring> expected;
    };
    // Worked cases: with returned 45 and offset 40, "DEFGH" fills bytes 40 to 44 and its
    // terminator at byte 45 lies outside the answer, so the result is nullopt. With bufferSize 42
    // and returned 500, the bound is 42, leaving only "DE". A maxLength of 3 leaves "ABC" no room
    // for its end, while 4 accepts it. Offset 0 means no string and gives an empty one.
    const Case cases[] = {
        {"no string", 64, 64, 0, 40, L""},
        {"string", 64, 64, kFixed, 40, L"ABC"},
        {"offset into the fixed part", 64, 64, 8, 40, std::nullopt},
        {"offset past the answer", 64, 40, 40, 40, std::nullopt},
        {"no end inside the answer", 64, 45, 40, 40, std::nullopt},
        {"answer claims more than the buffer", 42, 500, 40, 40, std::nullopt},
        {"string as long as its field", 64, 64, kFixed, 3, std::nullopt},
        {"string shorter than its field", 64, 64, kFixed, 4, L"ABC"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ulvo::DescriptorString(buffer.data(), c.bufferSize, c.returned, c.offset, c.maxLength), c.expected) << c.what;
}

TEST(DiskSpace, GigabytesAreUnitsOfTwoToTheThirty)
{
    EXPECT_EQ(BytesToGB(0), 0.0f);
    // Worked values: 5 * 2^30 + 512 * 2^20 bytes is exactly 5.5, and 2^40 bytes is 1024. Both are
    // exact in float, so EXPECT_EQ can be used.
    EXPECT_EQ(BytesToGB(5ull * 1073741824ull + 512ull * 1048576ull), 5.5f);
    EXPECT_EQ(BytesToGB(1ull << 40), 1024.0f);
}

// The data drive: the first fixed, writable, non-removable disk that is not
// the one holding the home folder; else the home folder itself.
TEST(DataDrive, ChoiceTable)
{
    struct Mount {
        const char* disk;   // "system", "data", "data2", "usb", "tmpfs"
        // Relative folders are mounted under base and created there, while absolute ones such as
        // /usr are used as they are.
        const char* folder; // below the case's folder; an absolute path stands as it is
        const char* options = "rw,relatime";
        // When file is set, a file is created at the mount point before the mount is made.
        bool file = false;  // the mount point is a file
    };
    struct Case {
        const char* what;
        const char* home; // below the case's folder
        std::vector<Mount> mounts;
        const char* expected; // below the case's folder, "~" for the home folder
    };
    const Case cases[] = {
        {"system drive only", "sys/home/user", {{"system", "sys"}}, "~"},
        {"a second fixed drive", "sys/home/user", {{"system", "sys"}, {"data", "data"}}, "data/"},
        {"listed before the system drive", "sys/home/user", {{"data", "data"}, {"system", "sys"}}, "data/"},
        {"home on the second drive", "data/home/user", {{"system", "sys"}, {"data", "data"}}, "sys/"},
        {"two data drives: the first", "sys/home/user", {{"system", "sys"}, {"data2", "data2"}, {"data", "data"}}, "data2/"},
        {"read-only", "sys/home/user", {{"system", "sys"}, {"data", "data", "ro,relatime"}}, "~"},
        {"removable", "sys/home/user", {{"system", "sys"}, {"usb", "stick"}}, "~"},
        {"no disk", "sys/home/user", {{"system", "sys"}, {"tmpfs", "scratch"}}, "~"},
        {"the system disk mounted again", "sys/home/user", {{"system", "sys"}, {"system", "again"}}, "~"},
        {"a file mounted over a file", "sys/home/user", {{"system", "sys"}, {"data", "hosts", "rw", true}}, "~"},
        {"a system folder", "sys/home/user", {{"system", "sys"}, {"data", "/usr"}}, "~"},
        {"no mount table", "sys/home/user", {}, "~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir("datadrive");
        FakeSystem system(dir.path() / "root");
        // Each case gets its own system with three fixed disks and one USB disk. The mounts decide
        // which of them appear in the mount table.
        const std::string systemDisk = system.addFixedDisk("0", "sda", 8, 0);
        const std::string dataDisk = system.addFixedDisk("1", "sdb", 8, 16);
        const std::string dataDisk2 = system.addFixedDisk("2", "sdc", 8, 32);
        const std::string usbDisk = plugIn(system, {"1-4", "abcd", "0001", "S1", "4", "sdd", 8, 48, "Generic ", "Flash Disk"});
        // Paths are made canonical so the expectations compare equal to the paths the detector
        // reports.
        const fs::path base = fs::canonical(dir.path()) / "drives";
        for (const Mount& m : c.mounts) {
            // Any disk name other than the four listed, tmpfs here, is mounted from a device id
            // that none of the added disks uses.
            const std::string device = std::string(m.disk) == "system" ? systemDisk
                : std::string(m.disk) == "data"                        ? dataDisk
                : std::string(m.disk) == "data2"                       ? dataDisk2
                : std::string(m.disk) == "usb"                         ? usbDisk
                                                                       : std::string("0:58");
            const fs::path point = m.folder[0] == '/' ? fs::path(m.folder) : base / m.folder;
            if (m.file) {
                fs::create_directories(point.parent_path());
                writeFile(point, "127.0.0.1 localhost\n");
            }
            // The last argument is true only for relative folders that are not files.
            system.mount(device, point, std::string(m.disk) == "tmpfs" ? "tmpfs" : "ext4", m.options,
                         !m.file && m.folder[0] != '/');
        }
        // A case with no mounts deletes the mount table, so the detector has no table to read at
        // all.
        if (c.mounts.empty())
            fs::remove(system.mountInfo());
        const fs::path home = base / c.home;
        fs::create_directories(home);

        CUsbCameraDetector detector(rootsFor(system, home));
        // "~" stands for the home folder with a trailing slash. Every other expected value already
        // ends in "/" in the case table.
        const std::string expected = std::string(c.expected) == "~" ? home.string() + "/" : (base / c.expected).string();
        EXPECT_EQ(ToUtf8(detector.GetDataDrive()), expected);
    }
}

TEST(DataDrive, HomeFromTheEnvironment)
{
    testsupport::TempDir dir("datadrive");
    FakeSystem system(dir.path() / "root");
    const fs::path home = dir.path() / "envhome";
    fs::create_directories(home);
    const char* saved = std::getenv("HOME");
    const std::string savedHome = saved ? saved : "";
    // roots.home is left unset below, so the detector has to take the home folder from HOME.
    setenv("HOME", home.c_str(), 1);
    UsbCameraDetectorRoots roots;
    roots.system = system.roots();
    roots.configFile = L"/nonexistent/config.ini";
    CUsbCameraDetector detector(roots);
    // HOME is restored right after construction. The expectation still sees the temporary home
    // afterwards, which shows that the detector reads HOME when it is constructed.
    if (saved)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
    EXPECT_EQ(ToUtf8(detector.GetDataDrive()), home.string() + "/");
}

} // namespace
