#pragma once
// What the camera detector asks of the system, read from sysfs and the mount
// table: the present USB devices with their interface paths in the Windows
// form, the disk below a USB device, the mounted drives with their types and
// the storage descriptor of a drive's disk. The roots are parameters so
// tests can point them at fixture trees.

#include "platform/win32/windef.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ulvo {

struct SystemRoots {
    std::filesystem::path sysfs{"/sys"};
    std::filesystem::path mountInfo{"/proc/self/mountinfo"};
};

// Device interface class of USB devices, as it ends their interface paths.
inline constexpr const wchar_t* kUsbDeviceInterfaceClass = L"{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

struct UsbDevice {
    std::filesystem::path sysPath; // the device's folder below <sysfs>/devices
    // "\\?\usb#vid_0951&pid_4d01#<serial>#{a5dcbf10-...}"; the sysfs name
    // stands in for a serial the device lacks.
    std::wstring interfacePath;
};

// The USB devices of <sysfs>/bus/usb/devices (not their interfaces), in
// name order with numbers compared by value ("1-2" before "1-10"); none
// without a USB bus. nullopt when the folder cannot be read.
std::optional<std::vector<UsbDevice>> ListUsbDevices(const SystemRoots& roots);

// The device is still attached.
bool UsbDevicePresent(const UsbDevice& device);

// The first disk below a USB device, as its mass-storage child.
struct UsbDisk {
    std::filesystem::path scsiDevice; // the folder holding vendor, model, rev
    std::wstring instanceId;          // "USBSTOR\DISK&VEN_<v>&PROD_<p>&REV_<r>\<serial>&<lun>"
    std::wstring friendlyName;        // "<vendor> <model> USB Device"
};
std::optional<UsbDisk> FirstChildDisk(const UsbDevice& device);

// Drive types, numbered as GetDriveType numbers them.
inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;

// A mounted file system.
struct MountedDrive {
    std::string root;              // mount point with a trailing '/'
    unsigned major = 0, minor = 0; // of the mounted device
    std::string fsType;
    bool readOnly = false;
    std::filesystem::path disk;    // sysfs folder of the whole disk; empty when it is no block device
    bool removable = false;        // the disk reports removable media
};

// The mount table in its order; a mount hidden by a later one on the same
// mount point is left out. Empty when the table cannot be read.
std::vector<MountedDrive> ListDrives(const SystemRoots& roots);

// DRIVE_REMOVABLE or DRIVE_FIXED for a disk, DRIVE_UNKNOWN otherwise.
UINT GetDriveType(const MountedDrive& drive);

// The disk behind a drive, as opening "\\.\E:" gives it.
struct StorageVolume {
    std::filesystem::path disk;
};
std::optional<StorageVolume> OpenVolume(const MountedDrive& drive);

// The fixed part of the storage query's answer; the strings follow it, each
// at its offset and NUL-terminated, an offset of 0 meaning "none".
struct STORAGE_DEVICE_DESCRIPTOR {
    DWORD Version;
    DWORD Size;
    BYTE DeviceType;
    BYTE DeviceTypeModifier;
    BYTE RemovableMedia;
    BYTE CommandQueueing;
    DWORD VendorIdOffset;
    DWORD ProductIdOffset;
    DWORD ProductRevisionOffset;
    DWORD SerialNumberOffset;
    DWORD BusType;
    DWORD RawPropertiesLength;
    BYTE RawDeviceProperties[1];
};
inline constexpr DWORD kStorageBusTypeUsb = 7;

// The storage query (StorageDeviceProperty, standard query): fills at most
// size bytes of buffer, sets Size to the size of the whole answer and
// bytesReturned to the bytes written. The strings come from the disk's SCSI
// inquiry (vendor, model, revision) and the serial number of the USB device
// that holds it. FALSE when the disk cannot be read or size is too small for
// the fixed part.
BOOL QueryStorageDeviceProperty(const StorageVolume& volume, void* buffer, DWORD size, DWORD* bytesReturned);
// The same into a descriptor whose Size field gives the buffer's size.
BOOL QueryStorageProperty(const StorageVolume& volume, STORAGE_DEVICE_DESCRIPTOR* descriptor);

// The string at offset of a descriptor answer of bytesReturned bytes held
// in a buffer of bufferSize bytes, each byte widened to one character. An
// offset of 0 gives an empty string. nullopt when the offset points into the
// fixed part or past the answer, when the string has no NUL inside the
// answer, or when it is maxLength characters or longer.
std::optional<std::wstring> DescriptorString(const BYTE* buffer, DWORD bufferSize, DWORD bytesReturned,
                                             DWORD offset, size_t maxLength);

// The form in which instance ids carry the descriptor's strings: outer
// blanks removed, inner blanks as '_', ASCII letters upper case.
std::wstring InstanceIdForm(std::wstring_view text);

} // namespace ulvo
