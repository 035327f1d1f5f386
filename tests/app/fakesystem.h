#pragma once
// A sysfs tree and mount table for the camera detector, laid out as Linux
// lays them out, and the USB sticks (the camera among them) plugged into it.

#include "app/usbstorage.h"
#include "support/tempdir.h"

#include <filesystem>
#include <sstream>
#include <string>

namespace apptest {

namespace fs = std::filesystem;
using testsupport::writeFile;

// USB devices under a host controller with their mass-storage disks below
// them, disks reached from /sys/dev/block, mount points that are real
// folders.
class FakeSystem {
public:
    explicit FakeSystem(const fs::path& root)
        : root_(root)
    {
        fs::create_directories(sys() / "bus/usb/devices");
        fs::create_directories(sys() / "dev/block");
        writeFile(mountInfo(), "");
        // The root hub: a USB device of no interest.
        addUsbDevice("usb1", "1d6b", "0002", "0000:00:14.0");
    }

    fs::path sys() const { return root_ / "sys"; }
    fs::path mountInfo() const { return root_ / "mountinfo"; }
    ulvo::SystemRoots roots() const { return {sys(), mountInfo()}; }

    fs::path addUsbDevice(const std::string& name, const std::string& vid, const std::string& pid, const std::string& serial)
    {
        const fs::path relative = name.starts_with("usb") ? fs::path(kController) / name : fs::path(kController) / "usb1" / name;
        const fs::path folder = sys() / "devices" / relative;
        fs::create_directories(folder);
        writeFile(folder / "idVendor", vid + "\n");
        writeFile(folder / "idProduct", pid + "\n");
        if (!serial.empty())
            writeFile(folder / "serial", serial + "\n");
        fs::create_directory_symlink(fs::path("../../../devices") / relative, sys() / "bus/usb/devices" / name);
        // Its first interface, listed beside the devices as Linux lists it.
        const std::string interfaceName = name + ":1.0";
        fs::create_directories(folder / interfaceName);
        writeFile(folder / interfaceName / "bInterfaceClass", "08\n");
        fs::create_directory_symlink(fs::path("../../../devices") / relative / interfaceName,
                                     sys() / "bus/usb/devices" / interfaceName);
        return folder;
    }

    void removeUsbDevice(const std::string& name)
    {
        fs::remove(sys() / "bus/usb/devices" / name);
        fs::remove(sys() / "bus/usb/devices" / (name + ":1.0"));
        fs::remove_all(sys() / "devices" / kController / "usb1" / name);
    }

    // A SCSI disk with one partition below parent (a USB device's interface,
    // or a SATA port); returns the partition's device number.
    std::string addDisk(const fs::path& parent, const std::string& host, const std::string& block, int major, int minor,
                        bool removable, const std::string& vendor, const std::string& model, const std::string& revision)
    {
        const fs::path scsi = parent / ("host" + host) / ("target" + host + ":0:0") / (host + ":0:0:0");
        const fs::path disk = scsi / "block" / block;
        const fs::path partition = disk / (block + "1");
        fs::create_directories(partition);
        writeFile(scsi / "vendor", vendor + "\n");
        writeFile(scsi / "model", model + "\n");
        writeFile(scsi / "rev", revision + "\n");
        const std::string diskNumber = std::to_string(major) + ":" + std::to_string(minor);
        const std::string partitionNumber = std::to_string(major) + ":" + std::to_string(minor + 1);
        writeFile(disk / "dev", diskNumber + "\n");
        writeFile(disk / "removable", removable ? "1\n" : "0\n");
        writeFile(partition / "dev", partitionNumber + "\n");
        writeFile(partition / "partition", "1\n");
        fs::create_directory_symlink(fs::relative(disk, sys() / "dev/block"), sys() / "dev/block" / diskNumber);
        fs::create_directory_symlink(fs::relative(partition, sys() / "dev/block"), sys() / "dev/block" / partitionNumber);
        return partitionNumber;
    }

    std::string addFixedDisk(const std::string& host, const std::string& block, int major, int minor)
    {
        const fs::path port = sys() / "devices/pci0000:00/0000:00:17.0" / ("ata" + host);
        fs::create_directories(port);
        return addDisk(port, host, block, major, minor, false, "ATA     ", "Samsung SSD 870 ", "1B6Q");
    }

    // Appends a mount; the mount point is made as a folder unless asked not to.
    void mount(const std::string& device, const fs::path& point, const std::string& type = "ext4",
               const std::string& options = "rw,relatime", bool makeFolder = true)
    {
        if (makeFolder)
            fs::create_directories(point);
        std::string escaped;
        for (const char c : point.string()) {
            if (c == ' ')
                escaped += "\\040";
            else
                escaped += c;
        }
        const int id = ++mountId_;
        std::ostringstream line;
        line << id << " 1 " << device << " / " << escaped << ' ' << options << " shared:" << id << " - " << type
             << " /dev/fake" << id << " rw\n";
        mounts_ += line.str();
        writeFile(mountInfo(), mounts_);
    }

    void unmountAll()
    {
        mounts_.clear();
        writeFile(mountInfo(), mounts_);
    }

private:
    static constexpr const char* kController = "pci0000:00/0000:00:14.0";
    fs::path root_;
    std::string mounts_;
    int mountId_ = 20;
};

// A USB stick or the camera: device, disk and partition.
struct UsbStick {
    std::string name, vid, pid, serial, host, block;
    int major, minor;
    std::string vendor, model;
};

inline std::string plugIn(FakeSystem& system, const UsbStick& stick)
{
    const fs::path device = system.addUsbDevice(stick.name, stick.vid, stick.pid, stick.serial);
    return system.addDisk(device / (stick.name + ":1.0"), stick.host, stick.block, stick.major, stick.minor, true,
                          stick.vendor, stick.model, "1.00");
}

inline const UsbStick kCamera{"1-2", "0951", "4d01", "PC360A0123456789", "6", "sdb", 8, 16, "Pelko   ", "360 Camera      "};
inline const UsbStick kForeignStick{"1-1", "abcd", "1234", "FOREIGN0001", "5", "sdc", 8, 32, "Generic ", "Flash Disk      "};

} // namespace apptest
