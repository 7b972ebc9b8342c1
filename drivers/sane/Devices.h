// The SANE devices of the machine as connected devices of the driver: each known by an identity
// "vendor model serial" that survives a replug, and reached through its SANE name.
#pragma once

#include "SaneLibrary.h"

#include <optional>
#include <string>
#include <vector>

namespace sanedriver {

struct Device {
    std::string name;  // the SANE device name ("genesys:libusb:001:004", "test:0"): where it is now
    std::string vendor;
    std::string model;
    std::string type;    // "flatbed scanner", "virtual device", ...
    std::string serial;  // the USB serial number where the device has one, else empty

    // "vendor model serial", vendor and serial as single words (the connected-device tag's text):
    // without a serial, the SANE name stands in its place.
    std::string Identity() const;
};

// The devices SANE lists now (an empty list when SANE is not available). Slow backends make this
// slow: it runs in the caller's thread, never in a monitor's.
std::vector<Device> ListDevices(const SaneSession& session);

// The device a text names: its identity, its SANE name or its serial.
std::optional<Device> FindDevice(const std::vector<Device>& devices, const std::string& text);

}  // namespace sanedriver
