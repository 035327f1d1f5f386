/*
 * Finds a USB camera by matching the vendor and product patterns against listed USB interface
 * paths. It then follows the camera's first child disk to the removable drive whose storage
 * descriptor strings occur in that disk's instance id, and reads that drive's space. Separately,
 * at construction it picks a data drive: the first fixed, writable, non-system mount on a
 * different device from the home folder's file system, else the home folder itself. DetectCamera
 * clears the results of any earlier detection before searching again.
 */
#include "app/usbcameradetector.h"

#include "platform/mfc/stringutils.h"
#include "platform/win32/profile.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kDefaultProductId = L"pid_4d01";

// Folders of the system itself, never a data drive.
constexpr std::string_view kSystemFolders[] = {"/usr/", "/etc/", "/bin/", "/sbin/", "/lib/", "/boot/", "/proc/", "/sys/", "/dev/"};

// Only a to z are changed; every other character passes through as it is.
std::wstring upperAscii(std::wstring_view text)
{
    std::wstring out(text);
    for (wchar_t& c : out) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return out;
}

// Copies text into a fixed field, cut to the field.
template <size_t N>
void copyField(wchar_t (&field)[N], std::wstring_view text)
{
    // Always leaves room for the terminating NUL, cutting text to N - 1 characters.
    const size_t n = std::min(text.size(), N - 1);
    std::wmemcpy(field, text.data(), n);
    field[n] = L'\0';
}

std::string homeFolder(const fs::path& injected)
{
    // A non-empty injected path replaces the user's real home folder.
    const std::string home =
        injected.empty() ? NarrowPath(GetHomeDirectory()).value_or(std::string()) : injected.string();
    // An empty home returns empty before back() is called; FindDataDrive then skips the search for
    // the system drive.
    if (home.empty())
        return {};
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(home, ec);
    // When canonicalizing fails, the path is used as given. The trailing '/' makes "/home/u" into
    // "/home/u/" for the prefix tests.
    std::string folder = ec ? home : canonical.string();
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

// folder (with a trailing '/') lies on the file system mounted at root.
bool isBelow(const std::string& folder, const std::string& root)
{
    return folder.starts_with(root);
}

bool isSystemFolder(const std::string& root)
{
    // The root mount always counts as a system folder.
    if (root == "/")
        return true;
    return std::any_of(std::begin(kSystemFolders), std::end(kSystemFolders),
                       [&](std::string_view system) { return root.starts_with(system); });
}

// A drive the application may keep its folders on.
bool isWritableFolder(const ulvo::MountedDrive& drive)
{
    std::error_code ec;
    // Needs a drive not mounted read-only, whose root is a directory this process can write to.
    return !drive.readOnly && fs::is_directory(drive.root, ec) && access(drive.root.c_str(), W_OK) == 0;
}

std::wstring wideFromUtf8(const std::string& text)
{
    // Text that is not valid UTF-8 becomes empty, which callers skip.
    return ulvo::Utf8ToWideStrict(text).value_or(std::wstring());
}

} // namespace

// bytes >> 32 counts 4 GiB units and the low 32 bits are divided by 2^30. Example: 6 GiB is
// 0x180000000: high 1 gives 4, low 0x80000000 gives 2, so the result is 6.
float BytesToGB(ULONGLONG bytes)
{
    const double high = static_cast<double>(bytes >> 32);
    const double low = static_cast<double>(bytes & 0xFFFFFFFFu);
    return static_cast<float>(high * 4.0 + low / 1024.0 / 1024.0 / 1024.0);
}

CUsbCameraDetector::CUsbCameraDetector()
    : CUsbCameraDetector(UsbCameraDetectorRoots{})
{
}

CUsbCameraDetector::CUsbCameraDetector(UsbCameraDetectorRoots roots)
    : m_roots(std::move(roots))
{
    // Only the first two vendor slots are filled; IsCameraPath skips empty slots.
    m_vendorPatterns[0] = L"vid_0951";
    m_vendorPatterns[1] = L"vid_464A";

    const CString config = m_roots.configFile.empty() ? GetConfigFilePath() : CString(m_roots.configFile);
    // The key is read from the injected config file when one is given, else from the default
    // config path.
    GetPrivateProfileStringW(L"PelkoCamera", L"CameraProdID", kDefaultProductId, m_productId,
                             static_cast<DWORD>(std::size(m_productId)), config);
    // An empty value would let every product of the vendor pass.
    if (m_productId[0] == L'\0')
        copyField(m_productId, kDefaultProductId);

    // Runs once at construction, so GetDataDrive returns what was found then.
    FindDataDrive();
}

CUsbCameraDetector::~CUsbCameraDetector() = default;

CString CUsbCameraDetector::GetDataDrive()
{
    return m_dataDrive;
}

HRESULT CUsbCameraDetector::DetectCamera(int* found)
{
    // What an earlier detection found must not outlive a disconnect.
    m_cameraInfo = {};
    m_childDeviceId.Empty();
    if (found)
        *found = 0;
    // E_FAIL only when the USB devices cannot be listed; otherwise S_OK, with *found telling
    // whether a camera matched.
    return FindCameraDevice(m_cameraInfo.devicePath, sizeof m_cameraInfo.devicePath, found);
}

void CUsbCameraDetector::GetCameraInfo(_tagCameraDeviceInfo* info)
{
    if (info)
        *info = m_cameraInfo;
}

bool CUsbCameraDetector::IsCameraPath(const std::wstring& path) const
{
    // Case is ignored on both sides. Example: a path holding "VID_0951&PID_4D01" matches
    // "vid_0951" in slot 0, and then "pid_4d01".
    const std::wstring upperPath = upperAscii(path);
    // The first vendor slot that matches decides.
    const auto slot = std::find_if(m_vendorPatterns.begin(), m_vendorPatterns.end(), [&](const CString& pattern) {
        return !pattern.IsEmpty() && upperPath.find(upperAscii(pattern.str())) != std::wstring::npos;
    });
    if (slot == m_vendorPatterns.end())
        return false;
    // Both the vendor and the product id must appear.
    return upperPath.find(upperAscii(m_productId)) != std::wstring::npos;
}

HRESULT CUsbCameraDetector::FindCameraDevice(wchar_t* path, unsigned sizeBytes, int* found)
{
    const auto devices = ulvo::ListUsbDevices(m_roots.system);
    if (!devices)
        return E_FAIL;
    for (const ulvo::UsbDevice& device : *devices) {
        if (!IsCameraPath(device.interfacePath))
            continue;
        // sizeBytes is in bytes. With a 4-byte wchar_t, 400 bytes hold 100 characters: 99 plus the
        // terminator. A longer path is cut.
        const size_t capacity = sizeBytes / sizeof(wchar_t);
        if (path && capacity > 0) {
            const size_t n = std::min(device.interfacePath.size(), capacity - 1);
            std::wmemcpy(path, device.interfacePath.data(), n);
            path[n] = L'\0';
        }
        // Only the first device whose path matches is used.
        if (found)
            *found = 1;
        // Detached since the listing: only the path is known.
        if (!ulvo::UsbDevicePresent(device))
            return S_OK;
        // Without a disk below it the device has no drive to find.
        const auto disk = ulvo::FirstChildDisk(device);
        if (!disk)
            return S_OK;
        m_childDeviceId = CString(disk->instanceId);
        // Must run before GetDiskSpace, which reads the drive root this sets. With no matching
        // drive, the root stays as DetectCamera cleared it and the space stays zero.
        FindCameraDrive();
        float space[3] = {};
        GetDiskSpace(space);
        m_cameraInfo.freeAvailableGB = space[0];
        m_cameraInfo.totalGB = space[1];
        m_cameraInfo.totalFreeGB = space[2];
        // A name too long for the field is no name.
        if (disk->friendlyName.size() < std::size(m_cameraInfo.friendlyName))
            copyField(m_cameraInfo.friendlyName, disk->friendlyName);
        return S_OK;
    }
    if (found)
        *found = 0;
    return S_OK;
}

void CUsbCameraDetector::FindCameraDrive()
{
    // The first removable drive that opens and matches wins. Drives whose root cannot be converted
    // or does not fit are skipped.
    for (const ulvo::MountedDrive& drive : ulvo::ListDrives(m_roots.system)) {
        if (ulvo::GetDriveType(drive) != ulvo::DRIVE_REMOVABLE)
            continue;
        const std::wstring root = wideFromUtf8(drive.root);
        // A root the field cannot hold whole would name another folder.
        if (root.empty() || root.size() >= std::size(m_cameraInfo.driveRoot))
            continue;
        const auto volume = ulvo::OpenVolume(drive);
        if (!volume)
            continue;
        if (MatchStorageDevice(*volume)) {
            copyField(m_cameraInfo.driveRoot, root);
            return;
        }
    }
}

BOOL CUsbCameraDetector::MatchStorageDevice(const ulvo::StorageVolume& volume)
{
    constexpr DWORD kDescriptorBytes = 551;
    std::array<BYTE, kDescriptorBytes> buffer{};
    DWORD returned = 0;
    if (!ulvo::QueryStorageDeviceProperty(volume, buffer.data(), kDescriptorBytes, &returned))
        return FALSE;
    // The reply must at least cover the descriptor's fixed header, which is copied out for its
    // string offsets.
    if (returned < offsetof(ulvo::STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties))
        return FALSE;
    ulvo::STORAGE_DEVICE_DESCRIPTOR header{};
    std::memcpy(&header, buffer.data(), offsetof(ulvo::STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties));

    const auto vendor = ulvo::DescriptorString(buffer.data(), kDescriptorBytes, returned, header.VendorIdOffset, 40);
    const auto product = ulvo::DescriptorString(buffer.data(), kDescriptorBytes, returned, header.ProductIdOffset, 40);
    const auto serial = ulvo::DescriptorString(buffer.data(), kDescriptorBytes, returned, header.SerialNumberOffset, 520);
    if (!vendor || !product || !serial)
        return FALSE;

    // Every one of the three must be in the child's id: the vendor and the
    // product past its first character, the serial number past its tenth.
    const std::wstring id = upperAscii(m_childDeviceId.str());
    auto positionOf = [&id](const std::wstring& text) {
        const std::wstring form = ulvo::InstanceIdForm(text);
        // An empty form gives npos rather than find's match at 0, so an empty string never counts
        // as found.
        return form.empty() ? std::wstring::npos : id.find(form);
    };
    const size_t vendorAt = positionOf(*vendor);
    const size_t productAt = positionOf(*product);
    const size_t serialAt = positionOf(*serial);
    const bool accepted = vendorAt != std::wstring::npos && vendorAt > 0 && productAt != std::wstring::npos
        && productAt > 0 && serialAt != std::wstring::npos && serialAt > 9;
    return accepted ? TRUE : FALSE;
}

BOOL CUsbCameraDetector::GetDiskSpace(float* out)
{
    if (!out)
        return FALSE;
    out[0] = out[1] = out[2] = 0.0f;
    // No drive root means no space to read; the three values stay zero.
    if (m_cameraInfo.driveRoot[0] == L'\0')
        return FALSE;
    const auto root = ulvo::WideToUtf8Strict(m_cameraInfo.driveRoot);
    struct statvfs fs{};
    if (!root || statvfs(root->c_str(), &fs) != 0)
        return FALSE;
    // f_frsize is the fragment size that the block counts use; f_bsize stands in when it is zero.
    const auto unit = static_cast<ULONGLONG>(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
    // In order: space free to unprivileged users, total size, and all free space including the
    // part reserved for root.
    out[0] = BytesToGB(static_cast<ULONGLONG>(fs.f_bavail) * unit);
    out[1] = BytesToGB(static_cast<ULONGLONG>(fs.f_blocks) * unit);
    out[2] = BytesToGB(static_cast<ULONGLONG>(fs.f_bfree) * unit);
    return TRUE;
}

void CUsbCameraDetector::FindDataDrive()
{
    const std::string home = homeFolder(m_roots.home);
    m_systemDrive = CString(wideFromUtf8(home));
    // The home folder is the fallback when no other drive qualifies.
    m_dataDrive = m_systemDrive;

    const auto drives = ulvo::ListDrives(m_roots.system);
    // The file system that holds the home folder is the system drive,
    // wherever else it is mounted too.
    const ulvo::MountedDrive* system = nullptr;
    for (const auto& drive : drives) {
        // The longest root that prefixes the home folder wins. Example: with mounts "/" and
        // "/home", "/home/u/" picks "/home".
        if (!home.empty() && isBelow(home, drive.root) && (!system || drive.root.size() > system->root.size()))
            system = &drive;
    }
    for (const auto& drive : drives) {
        if (ulvo::GetDriveType(drive) != ulvo::DRIVE_FIXED)
            continue;
        // Comparing device numbers rather than roots also skips other mounts of the home folder's
        // file system.
        if (system && drive.major == system->major && drive.minor == system->minor)
            continue;
        if (isSystemFolder(drive.root) || !isWritableFolder(drive))
            continue;
        const std::wstring root = wideFromUtf8(drive.root);
        if (root.empty())
            continue;
        m_dataDrive = CString(root);
        return;
    }
}
