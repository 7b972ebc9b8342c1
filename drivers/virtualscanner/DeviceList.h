// The devices that the virtual scanner finds connected: read from a small text file, so that tests
// and a connected-device monitor can plug and unplug devices by editing it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace virtualscanner {

// A device is known by vendor, model and serial number, never by where it is plugged in.
struct Device {
    std::string vendor;
    std::string model;
    std::string serial;

    // "vendor model serial": the text that the connected-device tag lists and holds.
    std::string Identity() const;
    friend bool operator==(const Device&, const Device&) = default;
};

// At most this many devices are read; further lines are ignored.
inline constexpr size_t kMaxDevices = 64;

// The devices of a device file's text: one a line as "vendor;model;serial" (spaces around the fields
// are dropped). Blank lines and lines whose first other character is '#' are skipped, as are lines
// without exactly three non-empty fields, fields longer than 64 bytes or holding control
// characters, and repeats of a device already listed.
std::vector<Device> ParseDevices(std::string_view text);

// The connected devices. With the environment variable KELVANE_VIRTUAL_DEVICES set, those of the
// file it names (none when the file is missing, is not a regular file or cannot be read; only its
// first 64 KiB are read); without it, the one built-in device "Kelvane;VS Virtual;VS0000001".
std::vector<Device> ReadConnectedDevices();

// Where the devices come from, for messages: the file's path, or "the built-in device".
std::string DeviceSourceText();

}  // namespace virtualscanner
