#include "Devices.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>

namespace sanedriver {
namespace {

// A field as one word of the identity: spaces become '_', control characters are dropped.
std::string OneWord(const std::string& text) {
    std::string word;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) continue;
        word += c == ' ' ? '_' : c;
    }
    return word.empty() ? std::string("-") : word;
}

std::string Clean(const char* text) {
    std::string clean;
    for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) >= 0x20) clean += *c;
    return clean;
}

std::string FirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

int NumberIn(const std::string& text) {
    int value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() ? value : -1;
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
        if (const auto usb = UsbAddressOf(device.name)) device.serial = UsbSerial("/sys", usb->first, usb->second);
    return devices;
}

std::optional<Device> FindDevice(const std::vector<Device>& devices, const std::string& text) {
    if (text.empty()) return std::nullopt;
    const auto named = [&](const Device& device) {
        return device.Identity() == text || device.name == text || (!device.serial.empty() && device.serial == text);
    };
    const auto found = std::find_if(devices.begin(), devices.end(), named);
    if (found == devices.end()) return std::nullopt;
    return *found;
}

std::optional<std::pair<int, int>> UsbAddressOf(const std::string& saneName) {
    const std::string marker = "libusb:";
    const size_t at = saneName.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const std::string rest = saneName.substr(at + marker.size());
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const int bus = NumberIn(rest.substr(0, colon));
    const int address = NumberIn(rest.substr(colon + 1, 3));
    if (bus < 0 || address < 0) return std::nullopt;
    return std::pair{bus, address};
}

std::string UsbSerial(const std::string& sysRoot, int bus, int address) {
    std::error_code error;
    const std::filesystem::path devices = std::filesystem::path(sysRoot) / "bus/usb/devices";
    for (std::filesystem::directory_iterator entry(devices, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::filesystem::path& folder = entry->path();
        if (NumberIn(FirstLine(folder / "busnum")) != bus || NumberIn(FirstLine(folder / "devnum")) != address)
            continue;
        return Clean(FirstLine(folder / "serial").c_str());
    }
    return {};
}

}  // namespace sanedriver
