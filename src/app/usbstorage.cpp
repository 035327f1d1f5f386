/*
 * Answers device questions from sysfs and the mount table in the shapes Windows device queries
 * give. USB devices are listed with interface paths built from their ids and serials. A
 * depth-first walk finds the SCSI disk below a USB device. The mount table is parsed into drives
 * linked to their sysfs disk folders. A storage descriptor answer is built for a drive's disk, and
 * DescriptorString reads strings back out of such an answer. Shared helpers read small attribute
 * files and sort folder entries in natural name order, so every walk and list comes out in a
 * stable order whatever order the folder reports.
 */
#include "app/usbstorage.h"

#include "platform/mfc/cstring.h"
#include "platform/win32/trace.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace ulvo {

namespace {

// Attribute files are small; anything larger is not one.
constexpr std::streamsize kMaxAttributeBytes = 4096;
// How deep below a USB device its disk may sit (interface, host, target,
// SCSI device, block folder, disk), with room to spare.
constexpr int kMaxChildDepth = 8;
// How far above a SCSI device its USB device may sit.
constexpr int kMaxParentDepth = 12;

// An attribute's text without its final line end; nullopt when unreadable.
std::optional<std::string> readAttribute(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // Reads at most kMaxAttributeBytes and then shrinks to the count read, so a longer file is cut
    // to its first 4096 bytes.
    std::string text(static_cast<size_t>(kMaxAttributeBytes), '\0');
    in.read(text.data(), kMaxAttributeBytes);
    text.resize(static_cast<size_t>(in.gcount()));
    // Hitting end of file sets eof and fail, which is expected for a file shorter than the buffer;
    // only bad() marks a real read error.
    if (in.bad())
        return std::nullopt;
    // Every trailing newline and NUL goes, so "0951\n" becomes "0951".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// A missing attribute and an empty one both read as "".
std::string attributeOrEmpty(const fs::path& path)
{
    return readAttribute(path).value_or(std::string());
}

bool isFile(const fs::path& path)
{
    // The error_code overload gives false for a missing or unreadable path instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Only spaces and tabs are removed, and only at the ends; inner blanks stay.
std::string trimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return std::string(text);
}

// Each byte becomes one wchar_t of the same unsigned value, so bytes above 0x7F are not decoded as
// multibyte text.
std::wstring widenBytes(std::string_view bytes)
{
    std::wstring wide;
    wide.reserve(bytes.size());
    for (const char c : bytes)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

std::wstring fromUtf8(const std::string& text)
{
    return CString(text.c_str()).str();
}

// Only A-Z change; digits, punctuation and bytes above 0x7F are kept.
std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Name order with runs of digits compared by value.
bool naturalLess(const std::string& a, const std::string& b)
{
    // Example "1-2" against "1-10": '1' and '1' are equal runs, '-' matches, then run "2" is
    // shorter than "10", so "1-2" comes first.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i] >= '0' && a[i] <= '9';
        const bool db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            size_t ei = i, ej = j;
            while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9')
                ++ei;
            while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9')
                ++ej;
            std::string_view na(a.data() + i, ei - i), nb(b.data() + j, ej - j);
            // Leading zeros are dropped but one digit is always kept, so "007" and "7" compare as
            // equal and "00" becomes "0".
            while (na.size() > 1 && na.front() == '0')
                na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0')
                nb.remove_prefix(1);
            // Without leading zeros, a shorter digit run is the smaller number; runs of equal
            // length compare character by character, which matches numeric order.
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // When one name runs out first, the one with less left over is smaller; equal names give
    // false, as a strict ordering needs.
    return a.size() - i < b.size() - j;
}

std::vector<fs::directory_entry> sortedEntries(const fs::path& folder)
{
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // An error ends the listing quietly, so an unreadable folder gives an empty or partial list.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
        return naturalLess(x.path().filename().string(), y.path().filename().string());
    });
    return entries;
}

// A serial number can stand in an instance path when it is printable ASCII
// without the path's own separators.
bool usableSerial(const std::string& serial)
{
    // An empty serial is unusable, so callers fall back on the sysfs name.
    if (serial.empty())
        return false;
    return std::all_of(serial.begin(), serial.end(), [](char c) {
        // Space, control characters, DEL and the separators are refused, so "AB#12" is rejected.
        return c > ' ' && c < 0x7F && c != '#' && c != '\\' && c != '/' && c != '&' && c != ',';
    });
}

// The SCSI device folder (vendor, model and a block folder) found first in
// a depth-first walk of real folders in name order.
std::optional<fs::path> findScsiDisk(const fs::path& folder, int depth)
{
    // Depth 0 is the USB device folder itself.
    if (depth > kMaxChildDepth)
        return std::nullopt;
    // A folder with vendor and model counts only when its block folder holds a subfolder with a
    // dev file; otherwise the walk goes on into its children.
    if (isFile(folder / "vendor") && isFile(folder / "model")) {
        std::error_code ec;
        if (fs::is_directory(folder / "block", ec)) {
            for (const auto& entry : sortedEntries(folder / "block")) {
                if (entry.is_directory(ec) && isFile(entry.path() / "dev"))
                    return folder;
            }
        }
    }
    for (const auto& entry : sortedEntries(folder)) {
        std::error_code ec;
        // Links are not followed, so the walk stays inside the device's own subtree and cannot
        // loop.
        if (entry.is_symlink(ec) || !entry.is_directory(ec))
            continue;
        if (auto found = findScsiDisk(entry.path(), depth + 1))
            return found;
    }
    return std::nullopt;
}

// The USB device above a folder of its subtree.
std::optional<fs::path> usbDeviceAbove(fs::path folder)
{
    // has_relative_path stops the climb at the root.
    for (int i = 0; i < kMaxParentDepth && folder.has_relative_path(); ++i) {
        folder = folder.parent_path();
        // Interface folders such as "1-2:1.0" carry a ':' and are passed over, so the match is the
        // device folder itself.
        if (isFile(folder / "idVendor") && isFile(folder / "idProduct")
            && folder.filename().string().find(':') == std::string::npos)
            return folder;
    }
    return std::nullopt;
}

// The logical unit number: the last field of a SCSI address "host:channel:target:lun".
std::string lunOf(const fs::path& scsiDevice)
{
    // "2:0:0:1" gives "1"; a name without a colon gives "0".
    const std::string name = scsiDevice.filename().string();
    const size_t colon = name.rfind(':');
    return colon == std::string::npos ? std::string("0") : name.substr(colon + 1);
}

// Mount table fields escape blanks and backslashes as \ooo.
std::string unescapeMountField(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](size_t at, char highest) { return field[at] >= '0' && field[at] <= highest; };
        // The first digit may be at most 3 so the value fits in a byte; "\040" gives 0*64+4*8+0 =
        // 32, a space. A backslash not followed by three such digits is copied as is.
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7')) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

bool hasOption(std::string_view options, std::string_view option)
{
    // Matches whole comma-separated items only: "rw,ro" has "ro", "errors=remount-ro" does not.
    while (!options.empty()) {
        const size_t comma = options.find(',');
        if (options.substr(0, comma) == option)
            return true;
        if (comma == std::string_view::npos)
            break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

// The whole-disk folder for a device number, through <sysfs>/dev/block.
fs::path diskFolder(const SystemRoots& roots, unsigned major, unsigned minor)
{
    // The <major>:<minor> link is resolved to the device's real folder; a failed resolution or a
    // non-folder gives an empty path.
    const fs::path link = roots.sysfs / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
    std::error_code ec;
    fs::path block = fs::canonical(link, ec);
    if (ec || !fs::is_directory(block, ec))
        return {};
    // A partition folder holds a partition file, and its parent is taken as the whole disk.
    if (isFile(block / "partition"))
        block = block.parent_path();
    return block;
}

} // namespace

std::optional<std::vector<UsbDevice>> ListUsbDevices(const SystemRoots& roots)
{
    const fs::path bus = roots.sysfs / "bus" / "usb" / "devices";
    std::error_code ec;
    // A machine without a USB bus has no USB devices.
    if (!fs::exists(fs::symlink_status(bus, ec)) && !fs::exists(fs::symlink_status(bus.parent_path(), ec)))
        return std::vector<UsbDevice>();
    // The bus folder exists but cannot be listed, which is a failure rather than an empty bus.
    if (!fs::is_directory(bus, ec)) {
        ULVO_TRACE("ListUsbDevices : %s cannot be read", bus.c_str());
        return std::nullopt;
    }
    std::vector<UsbDevice> devices;
    for (const auto& entry : sortedEntries(bus)) {
        const std::string name = entry.path().filename().string();
        if (name.find(':') != std::string::npos)
            continue; // an interface of a device
        // Resolving the bus link gives the real device folder, which UsbDevicePresent and
        // FirstChildDisk later look in; entries that fail to resolve are skipped.
        const fs::path folder = fs::canonical(entry.path(), ec);
        if (ec)
            continue;
        const auto vendor = readAttribute(folder / "idVendor");
        const auto product = readAttribute(folder / "idProduct");
        // Folders without both id attributes are not devices and are skipped.
        if (!vendor || !product || vendor->empty() || product->empty())
            continue;
        const std::string serial = attributeOrEmpty(folder / "serial");
        const std::string instance = usableSerial(serial) ? serial : name;
        devices.push_back({folder, fromUtf8("\\\\?\\usb#vid_" + lowerAscii(*vendor) + "&pid_" + lowerAscii(*product) + "#"
                                            + instance + "#")
                                       + kUsbDeviceInterfaceClass});
    }
    return devices;
}

bool UsbDevicePresent(const UsbDevice& device)
{
    // False once the device folder or its idVendor file is gone.
    return isFile(device.sysPath / "idVendor");
}

std::optional<UsbDisk> FirstChildDisk(const UsbDevice& device)
{
    const auto scsi = findScsiDisk(device.sysPath, 0);
    if (!scsi)
        return std::nullopt;
    const std::string vendor = attributeOrEmpty(*scsi / "vendor");
    const std::string model = attributeOrEmpty(*scsi / "model");
    const std::string revision = attributeOrEmpty(*scsi / "rev");
    // The serial comes from the USB device, with the same fallback as ListUsbDevices, so both ids
    // name the same instance.
    std::string serial = attributeOrEmpty(device.sysPath / "serial");
    if (!usableSerial(serial))
        serial = device.sysPath.filename().string();
    UsbDisk disk;
    disk.scsiDevice = *scsi;
    // Vendor "Vend", model "Cam 1", revision "1.0", serial "ABC" and LUN 0 give
    // "USBSTOR\DISK&VEN_VEND&PROD_CAM_1&REV_1.0\ABC&0".
    disk.instanceId = L"USBSTOR\\DISK&VEN_" + InstanceIdForm(widenBytes(vendor)) + L"&PROD_"
        + InstanceIdForm(widenBytes(model)) + L"&REV_" + InstanceIdForm(widenBytes(revision)) + L"\\"
        + InstanceIdForm(widenBytes(serial)) + L"&" + widenBytes(lunOf(*scsi));
    // Trimmed vendor and model are joined by one space; when both are blank, friendlyName stays
    // empty.
    std::string name = trimBlanks(vendor);
    const std::string trimmedModel = trimBlanks(model);
    if (!trimmedModel.empty())
        name += (name.empty() ? "" : " ") + trimmedModel;
    if (!name.empty())
        disk.friendlyName = fromUtf8(name + " USB Device");
    return disk;
}

std::vector<MountedDrive> ListDrives(const SystemRoots& roots)
{
    std::ifstream in(roots.mountInfo);
    if (!in) {
        ULVO_TRACE("ListDrives : %s cannot be read", roots.mountInfo.c_str());
        return {};
    }
    std::vector<MountedDrive> drives;
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, options;
        // Lines with fewer than six leading fields are skipped.
        if (!(fields >> id >> parent >> device >> root >> mountPoint >> options))
            continue;
        std::string word;
        // Skips the optional fields up to the "-" separator; a line without "-" or without three
        // fields after it is skipped.
        while (fields >> word && word != "-") {
        }
        std::string type, source, superOptions;
        if (word != "-" || !(fields >> type >> source >> superOptions))
            continue;
        MountedDrive drive;
        const size_t colon = device.find(':');
        if (colon == std::string::npos)
            continue;
        // stoul throws on a non-numeric or out-of-range part, and that line is skipped.
        try {
            drive.major = static_cast<unsigned>(std::stoul(device.substr(0, colon)));
            drive.minor = static_cast<unsigned>(std::stoul(device.substr(colon + 1)));
        } catch (const std::exception&) {
            continue;
        }
        drive.root = unescapeMountField(mountPoint);
        // Mount points not starting with '/' are dropped; the trailing '/' keeps "/" as "/" and
        // makes "/mnt/data" into "/mnt/data/".
        if (drive.root.empty() || drive.root.front() != '/')
            continue;
        if (drive.root.back() != '/')
            drive.root += '/';
        drive.fsType = unescapeMountField(type);
        // Read-only when either the mount's own options or the superblock options hold the exact
        // item "ro".
        drive.readOnly = hasOption(options, "ro") || hasOption(superOptions, "ro");
        // File systems such as btrfs report an anonymous device number; the
        // device node names the real one.
        const std::string sourcePath = unescapeMountField(source);
        if (drive.major == 0 && sourcePath.starts_with("/dev/")) {
            struct stat status{};
            // Only a block device node replaces the number; a failed stat keeps major 0.
            if (stat(sourcePath.c_str(), &status) == 0 && S_ISBLK(status.st_mode)) {
                drive.major = major(status.st_rdev);
                drive.minor = minor(status.st_rdev);
            }
        }
        // A drive still at major 0 gets no disk folder, so its type stays DRIVE_UNKNOWN and
        // removable stays false.
        if (drive.major != 0) {
            drive.disk = diskFolder(roots, drive.major, drive.minor);
            if (!drive.disk.empty())
                drive.removable = attributeOrEmpty(drive.disk / "removable") == "1";
        }
        // A later mount on the same point hides this one.
        std::erase_if(drives, [&](const MountedDrive& earlier) { return earlier.root == drive.root; });
        // The surviving mount sits where its last mount line puts it.
        drives.push_back(std::move(drive));
    }
    return drives;
}

UINT GetDriveType(const MountedDrive& drive)
{
    if (drive.disk.empty())
        return DRIVE_UNKNOWN;
    return drive.removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

std::optional<StorageVolume> OpenVolume(const MountedDrive& drive)
{
    std::error_code ec;
    if (drive.disk.empty() || !fs::is_directory(drive.disk, ec))
        return std::nullopt;
    return StorageVolume{drive.disk};
}

BOOL QueryStorageDeviceProperty(const StorageVolume& volume, void* buffer, DWORD size, DWORD* bytesReturned)
{
    if (bytesReturned)
        *bytesReturned = 0;
    // Everything before RawDeviceProperties is the fixed part; the strings are appended after it.
    constexpr DWORD kFixedPart = offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties);
    if (!buffer || size < kFixedPart)
        return FALSE;
    std::error_code ec;
    if (!fs::is_directory(volume.disk, ec))
        return FALSE;
    // <scsi device>/block/<disk>
    const fs::path scsi = volume.disk.parent_path().parent_path();
    const std::string vendor = attributeOrEmpty(scsi / "vendor");
    const std::string model = attributeOrEmpty(scsi / "model");
    const std::string revision = attributeOrEmpty(scsi / "rev");
    // Without a USB device above the disk, the serial is empty and BusType is 0.
    const auto usb = usbDeviceAbove(scsi);
    const std::string serial = usb ? attributeOrEmpty(*usb / "serial") : std::string();

    // The answer starts as a zeroed fixed part; the header is copied over it only after the
    // strings are added, since their offsets are known only then.
    std::string answer(kFixedPart, '\0');
    STORAGE_DEVICE_DESCRIPTOR header{};
    header.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
    header.RemovableMedia = attributeOrEmpty(volume.disk / "removable") == "1";
    header.BusType = usb ? kStorageBusTypeUsb : 0;
    // An empty string gets offset 0, meaning "none"; otherwise the offset of its first byte. With
    // a fixed part of F bytes, vendor "Vend" lands at F and the model at F+5.
    auto append = [&answer](const std::string& text) -> DWORD {
        if (text.empty())
            return 0;
        const auto offset = static_cast<DWORD>(answer.size());
        answer += text;
        answer.push_back('\0');
        return offset;
    };
    header.VendorIdOffset = append(vendor);
    header.ProductIdOffset = append(model);
    header.ProductRevisionOffset = append(revision);
    header.SerialNumberOffset = append(serial);
    // Size is the length of the whole answer, even when less is copied out.
    header.Size = static_cast<DWORD>(answer.size());
    // Only the fixed part is copied, so the string bytes after it are left in place.
    std::memcpy(answer.data(), &header, kFixedPart);

    // The copy is cut to size, so a Size larger than *bytesReturned shows the answer was cut
    // short.
    const DWORD written = std::min<DWORD>(size, static_cast<DWORD>(answer.size()));
    std::memcpy(buffer, answer.data(), written);
    if (bytesReturned)
        *bytesReturned = written;
    return TRUE;
}

BOOL QueryStorageProperty(const StorageVolume& volume, STORAGE_DEVICE_DESCRIPTOR* descriptor)
{
    if (!descriptor)
        return FALSE;
    DWORD returned = 0;
    // The caller's Size field is read as the buffer size before the query overwrites it with the
    // answer's size, so it must be set first.
    return QueryStorageDeviceProperty(volume, descriptor, descriptor->Size, &returned);
}

std::optional<std::wstring> DescriptorString(const BYTE* buffer, DWORD bufferSize, DWORD bytesReturned,
                                             DWORD offset, size_t maxLength)
{
    if (offset == 0)
        return std::wstring();
    const DWORD limit = std::min(bufferSize, bytesReturned);
    // The offset must lie past the fixed part and inside both the buffer and the bytes written.
    if (!buffer || offset < offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties) || offset >= limit)
        return std::nullopt;
    const auto* begin = buffer + offset;
    // The NUL is searched for only up to limit; with maxLength 20, strings of at most 19
    // characters are accepted.
    const auto* end = static_cast<const BYTE*>(std::memchr(begin, 0, limit - offset));
    if (!end || static_cast<size_t>(end - begin) >= maxLength)
        return std::nullopt;
    return widenBytes(std::string_view(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin)));
}

std::wstring InstanceIdForm(std::wstring_view text)
{
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t'))
        text.remove_suffix(1);
    std::wstring out(text);
    // " Cam 1 " becomes "CAM_1"; only a-z change case, and other characters are kept.
    for (wchar_t& c : out) {
        if (c == L' ' || c == L'\t')
            c = L'_';
        else if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return out;
}

} // namespace ulvo
