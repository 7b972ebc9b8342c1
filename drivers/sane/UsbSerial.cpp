/*
 * Finds a scanner's serial number in two steps: the bus and address are parsed out of its SANE
 * name, then matched against the device folders in sysfs.
 */
#include "UsbSerial.h"

#include <charconv>
#include <filesystem>
#include <fstream>

namespace sanedriver {
namespace {

std::string FirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

int NumberIn(const std::string& text) {
    int value = -1;
    // Parsing is decimal and stops at the first non-digit, so "004" gives 4; empty text gives -1.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() ? value : -1;
}

}  // namespace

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
    // The error_code overloads keep a missing or unreadable directory from throwing: the loop ends
    // and the answer is empty.
    for (std::filesystem::directory_iterator entry(devices, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::filesystem::path& folder = entry->path();
        // A folder without these files reads as -1, which cannot match an address from
        // UsbAddressOf, as that rejects negatives.
        if (NumberIn(FirstLine(folder / "busnum")) != bus || NumberIn(FirstLine(folder / "devnum")) != address)
            continue;
        return FirstLine(folder / "serial");
    }
    return {};
}

}  // namespace sanedriver
