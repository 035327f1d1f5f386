#pragma once
// Finds the camera attached over USB as a mass-storage device, and picks the
// data drive on which the application keeps its folders.
//
// Drives are mounted file systems, named by their mount point with a
// trailing '/'. The system drive is the home folder; the other fixed drives
// are mounted, writable, non-removable disks outside the system folders.

#include "app/usbstorage.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/hresult.h"
#include "platform/win32/windef.h"

#include <array>
#include <filesystem>
#include <string>

// The camera found by the last detection. A plain record, copied whole.
struct _tagCameraDeviceInfo {
    float freeAvailableGB;     // free space available to this user, in units of 2^30 bytes
    float totalGB;
    float totalFreeGB;
    wchar_t devicePath[260];   // interface path of the USB device, "\\?\usb#vid_..&pid_..#serial#{class}"
    wchar_t driveRoot[260];    // mount point of the camera's disk, with a trailing '/'
    wchar_t friendlyName[260]; // name of the camera's disk; empty when unknown
};

// Where the detector looks. Empty home and configFile mean $HOME and
// GetConfigFilePath().
struct UsbCameraDetectorRoots {
    ulvo::SystemRoots system;
    std::filesystem::path home;
    std::wstring configFile;
};

// A byte count in units of 2^30 bytes.
float BytesToGB(ULONGLONG bytes);

class CUsbCameraDetector {
public:
    CUsbCameraDetector();
    explicit CUsbCameraDetector(UsbCameraDetectorRoots roots);
    ~CUsbCameraDetector();
    CUsbCameraDetector(const CUsbCameraDetector&) = delete;
    CUsbCameraDetector& operator=(const CUsbCameraDetector&) = delete;

    // The data drive chosen at construction, such as "/mnt/data/".
    CString GetDataDrive();

    // Looks for the camera anew; *found becomes 1 when a device matched,
    // else 0. The camera record holds only what this detection found. The
    // result is a failure only when the USB devices cannot be listed.
    HRESULT DetectCamera(int* found);
    void GetCameraInfo(_tagCameraDeviceInfo* info);

    // The steps of a detection.
    HRESULT FindCameraDevice(wchar_t* path, unsigned sizeBytes, int* found);
    void FindCameraDrive();
    BOOL MatchStorageDevice(const ulvo::StorageVolume& volume);
    BOOL GetDiskSpace(float* out);
    void FindDataDrive();

private:
    // A device interface path names the camera: it carries a vendor pattern
    // and the product id, compared without regard to case.
    bool IsCameraPath(const std::wstring& path) const;

    UsbCameraDetectorRoots m_roots;
    _tagCameraDeviceInfo m_cameraInfo{};
    std::array<CString, 20> m_vendorPatterns;
    wchar_t m_productId[20] = {};
    const wchar_t* m_interfaceClass = ulvo::kUsbDeviceInterfaceClass;
    CString m_dataDrive;
    CString m_systemDrive;
    CString m_childDeviceId;
};
