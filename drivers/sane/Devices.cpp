/*
 * Lists the scanners SANE reports and finds one of them by a text. ListDevices copies each entry's
 * strings while it holds the SANE lock, then looks up the USB serial numbers with the lock
 * released. FindDevice compares the text with the identity built from those fields, so a device
 * with a serial still matches after its SANE name has changed.
 */
#include "Devices.h"

#include "UsbSerial.h"

#include <algorithm>

namespace sanedriver {
namespace {

// A field as one word of the identity: spaces become '_', control characters are dropped.
std::string OneWord(const std::string& text) {
    // A field left empty becomes "-", so the identity keeps a word in each place: "Acme Corp"
    // gives "Acme_Corp", "" gives "-".
    std::string word;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) continue;
        word += c == ' ' ? '_' : c;
    }
    return word.empty() ? std::string("-") : word;
}

// A null text gives an empty string, and spaces stay as they are.
std::string Clean(const char* text) {
    std::string clean;
    for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) >= 0x20) clean += *c;
    return clean;
}

}  // namespace

std::string Device::Identity() const {
    return OneWord(vendor) + " " + (model.empty() ? std::string("-") : model) + " " +
           OneWord(serial.empty() ? name : serial);
}

std::vector<Device> ListDevices(const SaneSession& session) {
    std::vector<Device> devices;
    if (!session.Available()) return devices;
    {
        const auto lock = LockSane();
        const SANE_Device** list = nullptr;
        if (session.Entries().getDevices(&list, SANE_FALSE) != SANE_STATUS_GOOD || list == nullptr) return devices;
        for (const SANE_Device** entry = list; *entry != nullptr; ++entry) {
            const SANE_Device& device = **entry;
            if (device.name == nullptr || *device.name == '\0') continue;
            devices.push_back(Device{device.name, Clean(device.vendor), Clean(device.model), Clean(device.type), {}});
        }
    }  // the list belongs to SANE until its next call: everything was copied
    for (Device& device : devices)
        if (const auto usb = UsbAddressOf(device.name))
            device.serial = Clean(UsbSerial("/sys", usb->first, usb->second).c_str());
    return devices;
}

std::optional<Device> FindDevice(const std::vector<Device>& devices, const std::string& text) {
    if (text.empty()) return std::nullopt;
    const auto named = [&](const Device& device) {
        return device.Identity() == text || device.name == text || (!device.serial.empty() && device.serial == text);
    };
    // Where several devices match, the first in list order wins.
    const auto found = std::find_if(devices.begin(), devices.end(), named);
    if (found == devices.end()) return std::nullopt;
    return *found;
}

}  // namespace sanedriver
