// The serial number of a USB scanner, found from the bus and address in its SANE name: it stays
// the same when a replug gives the device another address (and SANE another name).
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace sanedriver {

// The serial number of the USB device at bus `bus`, address `address`, as the kernel reads it from
// the device (sysfs under `sysRoot`); empty when it has none.
std::string UsbSerial(const std::string& sysRoot, int bus, int address);

// The USB bus and address in a SANE name that holds "libusb:BBB:DDD"; none for other names.
std::optional<std::pair<int, int>> UsbAddressOf(const std::string& saneName);

}  // namespace sanedriver
