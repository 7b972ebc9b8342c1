/*
 * Turns the text of a device file into a list of devices. The environment is looked up and the
 * file read anew on each call, so an edited file shows at the next call. Input that cannot be used
 * is dropped without a message: an unreadable file becomes an empty text, a malformed line is
 * passed over, and the remaining lines still count.
 */
#include "DeviceList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include <virtualscanner/virtualscanner_tags.h>

namespace virtualscanner {
namespace {

constexpr size_t kMaxFieldBytes = 64;
constexpr size_t kMaxFileBytes = 64 * 1024;

std::string_view Trim(std::string_view text) {
    // Dropping '\r' as well lets files with CRLF line ends parse like those with plain newlines.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool IsGoodField(std::string_view field) {
    return !field.empty() && field.size() <= kMaxFieldBytes && std::none_of(field.begin(), field.end(), [](char c) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass for a control
        // character; as unsigned it is accepted, so UTF-8 names work.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// The bytes of a regular file, at most kMaxFileBytes; empty when it cannot be read.
std::string ReadSmallFile(const char* path) {
    // O_NONBLOCK: opening a FIFO put in the file's place must not hang the driver.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string text;
    struct stat status {};
    // The check is made on the open descriptor, not on the path, so the file that was checked is
    // the one that is read.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        std::array<char, 4096> chunk{};
        while (text.size() < kMaxFileBytes) {
            const ssize_t got = ::read(fd, chunk.data(), std::min(chunk.size(), kMaxFileBytes - text.size()));
            if (got <= 0) break;  // end of the file, or an error: what was read is kept
            text.append(chunk.data(), static_cast<size_t>(got));
        }
    }
    static_cast<void>(::close(fd));  // read-only: nothing is lost when closing fails
    return text;
}

}  // namespace

std::string Device::Identity() const { return vendor + " " + model + " " + serial; }

std::vector<Device> ParseDevices(std::string_view text) {
    std::vector<Device> devices;
    while (!text.empty() && devices.size() < kMaxDevices) {
        const auto end = text.find('\n');
        // On a last line without a newline, end is npos and substr takes all that is left.
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;

        const auto first = line.find(';');
        const auto second = first == std::string_view::npos ? first : line.find(';', first + 1);
        // Exactly two semicolons are needed: "a;b" has no second one and "a;b;c;d" has a third, so
        // both lines are skipped.
        if (second == std::string_view::npos || line.find(';', second + 1) != std::string_view::npos) continue;
        const std::string_view vendor = Trim(line.substr(0, first));
        const std::string_view model = Trim(line.substr(first + 1, second - first - 1));
        const std::string_view serial = Trim(line.substr(second + 1));
        if (!IsGoodField(vendor) || !IsGoodField(model) || !IsGoodField(serial)) continue;

        Device device{std::string(vendor), std::string(model), std::string(serial)};
        // Repeats are compared after trimming, so "a; b;c" and "a;b;c" are one device; the first
        // one keeps its place.
        if (std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(std::move(device));
    }
    return devices;
}

std::vector<Device> ReadConnectedDevices() {
    const char* path = std::getenv(VS_DEVICES_ENVIRONMENT);
    if (path == nullptr) return {Device{"Kelvane", "VS Virtual", "VS0000001"}};
    return ParseDevices(ReadSmallFile(path));
}

std::string DeviceSourceText() {
    const char* path = std::getenv(VS_DEVICES_ENVIRONMENT);
    return path == nullptr ? std::string("the built-in device") : std::string(path);
}

}  // namespace virtualscanner
