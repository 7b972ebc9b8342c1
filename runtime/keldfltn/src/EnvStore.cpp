#include "EnvStore.h"

#include <keldfltn/keldfltn.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace keldflt {
namespace {

constexpr const char* kStoreFolder = "kelvane";
constexpr const char* kStoreFile = "keldflt.ini";

// A store is a few lines per driver. The bound keeps a store path that names a device, or a file
// that something else filled, from being read into memory without end.
constexpr std::size_t kMaxStoreBytes = std::size_t{1} << 20;

// A UTF-8 byte-order mark that editors may put before the first line; kept as it is.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The detail of this thread's last failure to read or write the store, with its error number.
struct StoreFailure {
    int32_t number;
    std::string detail;
};
thread_local std::optional<StoreFailure> t_LastStoreFailure;

void RecordStoreFailure(int32_t code, std::string detail) {
    t_LastStoreFailure = StoreFailure{code, std::move(detail)};
}

std::string SystemError(const std::filesystem::path& path, int error) {
    return path.string() + ": " + std::strerror(error);
}

class UniqueFd {
public:
    explicit UniqueFd(int fd) noexcept : m_Fd(fd) {}
    ~UniqueFd() {
        // Only reached for descriptors whose data no longer matters (the lock, a failed temporary
        // file, read-only opens); the store's data is closed through Close() and checked.
        if (m_Fd >= 0) static_cast<void>(::close(m_Fd));
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    bool Valid() const noexcept { return m_Fd >= 0; }
    int Get() const noexcept { return m_Fd; }
    // Closes now and reports whether the close succeeded (it can report a late write error).
    bool Close() noexcept { return ::close(std::exchange(m_Fd, -1)) == 0; }

private:
    int m_Fd;
};

// ---- Text of the store ---------------------------------------------------------------------
//
// The store is the library's own file. A line is a section header when it starts with '[' and
// holds a ']', a comment when it starts with ';' or '#', and an entry when it holds '=' (the name
// is the text before the first '=', the value everything after it, spaces included). Any other
// line is kept as it stands. Names match ignoring ASCII case and nothing else.

enum class LineKind { Other, Section, Entry };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;
    std::string_view value;
};

ParsedLine ParseLine(std::string_view line) {
    // Tolerate a file that was edited with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';' || line.front() == '#') return {};
    if (line.front() == '[') {
        const std::size_t close = line.find(']');
        if (close == std::string_view::npos) return {};
        return {LineKind::Section, line.substr(1, close - 1), {}};
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return {};
    return {LineKind::Entry, line.substr(0, equals), line.substr(equals + 1)};
}

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Where an entry is, or where it would go. A section may appear more than once in a hand-edited
// file: the first matching entry of any of its copies counts, and new entries join the first copy.
struct EntryLocation {
    std::optional<std::size_t> entryLine;  // the line of the entry, when it exists
    std::optional<std::size_t> insertAt;   // else: after the last non-blank line of the first copy
};

EntryLocation FindEntry(const std::vector<std::string_view>& lines, std::string_view section, std::string_view entry) {
    EntryLocation location;
    bool inSection = false;
    bool inFirstCopy = false;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const ParsedLine line = ParseLine(lines[index]);
        if (line.kind == LineKind::Section) {
            inSection = EqualsIgnoringAsciiCase(line.name, section);
            inFirstCopy = inSection && !location.insertAt;
        }
        if (!inSection) continue;
        if (line.kind == LineKind::Entry && EqualsIgnoringAsciiCase(line.name, entry)) {
            return {index, std::nullopt};
        }
        if (inFirstCopy && !IsBlank(lines[index])) location.insertAt = index + 1;
    }
    return location;
}

// The store's text with `entry` of `section` set to `value`; every other line stays as it was.
std::string WithEntry(std::string_view text, std::string_view section, std::string_view entry, std::string_view value) {
    std::string out;
    out.reserve(text.size() + section.size() + entry.size() + value.size() + 8);
    if (text.starts_with(kByteOrderMark)) {
        out.append(kByteOrderMark);
        text.remove_prefix(kByteOrderMark.size());
    }
    const std::vector<std::string_view> lines = SplitLines(text);
    const EntryLocation location = FindEntry(lines, section, entry);

    const auto emit = [&out](std::string_view first, std::string_view second = {}, std::string_view third = {}) {
        out.append(first).append(second).append(third).push_back('\n');
    };
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (location.insertAt == index) emit(entry, "=", value);
        if (location.entryLine == index) {
            emit(ParseLine(lines[index]).name, "=", value);  // keeps the name as the file spells it
        } else {
            emit(lines[index]);
        }
    }
    if (location.insertAt == lines.size()) emit(entry, "=", value);
    if (!location.entryLine && !location.insertAt) {
        if (!lines.empty() && !IsBlank(lines.back())) emit("");
        emit("[", section, "]");
        emit(entry, "=", value);
    }
    return out;
}

bool IsWritable(std::string_view section, std::string_view entry, std::string_view value) {
    const auto hasLineBreak = [](std::string_view text) {
        return text.find_first_of("\r\n") != std::string_view::npos;
    };
    if (section.empty() || entry.empty()) return false;
    if (hasLineBreak(section) || hasLineBreak(entry) || hasLineBreak(value)) return false;
    if (section.find(']') != std::string_view::npos) return false;
    if (entry.find('=') != std::string_view::npos) return false;
    // An entry that starts like a comment or a section header could be written but never read.
    return entry.front() != ';' && entry.front() != '#' && entry.front() != '[';
}

// ---- Files -----------------------------------------------------------------------------------

std::optional<std::string> HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    // Services may run without HOME; the password database still knows the folder.
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return found->pw_dir;
}

// The whole store; empty text when it does not exist yet. None when it exists but cannot be read,
// with `failure` saying why: also when it is no regular file (a FIFO would block, a device would
// never end) or larger than kMaxStoreBytes.
std::optional<std::string> ReadStore(const std::filesystem::path& path, std::string& failure) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        if (errno == ENOENT) return std::string();
        failure = SystemError(path, errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        failure = SystemError(path, errno);
        return std::nullopt;
    }
    const std::string tooLarge = path.string() + ": larger than the limit of the configuration store, " +
                                 std::to_string(kMaxStoreBytes) + " bytes";
    if (!S_ISREG(info.st_mode)) {
        failure = path.string() + ": not a regular file";
        return std::nullopt;
    }
    if (static_cast<uint64_t>(info.st_size) > kMaxStoreBytes) {
        failure = tooLarge;
        return std::nullopt;
    }
    std::string text;
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            failure = SystemError(path, errno);
            return std::nullopt;
        }
        if (got == 0) return text;
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > kMaxStoreBytes) {  // it grew while it was read
            failure = tooLarge;
            return std::nullopt;
        }
    }
}

// The file that a write replaces: the store itself, or the file its symbolic link points to (also
// one that does not exist yet), so that a store kept elsewhere through a link stays linked.
std::optional<std::filesystem::path> ReplacedFile(std::filesystem::path path) {
    constexpr int kMaxLinks = 40;  // as the system's own limit on links followed in one path
    for (int links = 0; links < kMaxLinks; ++links) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)) || error) return path;
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error) return std::nullopt;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return std::nullopt;
}

// Removes the temporary files that writers killed in the middle of a write left beside `store`.
// Called under the store's lock: the writer that made a temporary file of a process that no
// longer exists, or of this process (whose writers take turns), is not writing any more.
void RemoveStaleTemporaries(const std::filesystem::path& store) {
    const std::string prefix = store.filename().string() + ".tmp.";
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(store.parent_path(), error)) {
        const std::string name = item.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        pid_t writer = 0;
        const auto [end, parsed] = std::from_chars(rest.data(), rest.data() + rest.size(), writer);
        if (parsed != std::errc() || end == rest.data() || *end != '.' || writer <= 0) continue;
        const bool gone = writer == ::getpid() || (::kill(writer, 0) != 0 && errno == ESRCH);
        if (gone) static_cast<void>(::unlink(item.path().c_str()));  // best effort: it only takes room
    }
}

// Creates the missing folders of `folder`, private to the user.
bool CreateFolders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Replaces the store by `text` so that a reader sees either the old file or the new one, never a
// partial one, also after a crash.
// A new store is private to the user; a replaced one keeps the permissions it had.
bool ReplaceStore(const std::filesystem::path& path, const std::filesystem::path& folder, std::string_view text) {
    static std::atomic<unsigned> counter{0};
    const std::string temporary =
        path.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600;
    UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.Valid()) return false;
    const bool replaced = ::fchmod(out.Get(), mode) == 0 && WriteAll(out.Get(), text) && ::fsync(out.Get()) == 0 &&
                          out.Close() && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!replaced) {
        static_cast<void>(::unlink(temporary.c_str()));  // best effort: the old store is untouched
        return false;
    }
    // Make the rename itself durable. The new store is in place whatever this reports, so a
    // failure here is not a failed write.
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) static_cast<void>(::fsync(dir.Get()));
    return true;
}

}  // namespace

std::filesystem::path EnvStorePath() {
    if (const char* configured = std::getenv("KELVANE_CONFIG"); configured != nullptr && configured[0] != '\0') {
        return configured;
    }
    // The base-directory rules ask to ignore a relative XDG_CONFIG_HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / kStoreFolder / kStoreFile;
    }
    if (const auto home = HomeFolder()) return std::filesystem::path(*home) / ".config" / kStoreFolder / kStoreFile;
    return {};
}

std::optional<std::string> EnvGet(std::string_view section, std::string_view entry) {
    t_LastStoreFailure.reset();
    // No lock: the store is only ever replaced by rename, so a read sees one whole version.
    const std::filesystem::path path = EnvStorePath();
    if (path.empty()) return std::string();
    std::string failure;
    const std::optional<std::string> text = ReadStore(path, failure);
    if (!text) {
        RecordStoreFailure(KEL_ERR_GETENV, std::move(failure));
        return std::nullopt;
    }
    std::string_view content(*text);
    if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
    const std::vector<std::string_view> lines = SplitLines(content);
    const EntryLocation location = FindEntry(lines, section, entry);
    if (!location.entryLine) return std::string();
    return std::string(ParseLine(lines[*location.entryLine]).value);
}

int32_t EnvPut(std::string_view section, std::string_view entry, std::string_view value) {
    t_LastStoreFailure.reset();
    if (!IsWritable(section, entry, value)) return KEL_ERR_PARAM;
    const std::filesystem::path configured = EnvStorePath();
    if (configured.empty()) return KEL_ERR_PUTENV;
    const auto fail = [](std::string detail) {
        RecordStoreFailure(KEL_ERR_PUTENV, std::move(detail));
        return KEL_ERR_PUTENV;
    };
    const std::optional<std::filesystem::path> replaced = ReplacedFile(configured);
    if (!replaced) return fail(configured.string() + ": its symbolic links cannot be followed");
    const std::filesystem::path& path = *replaced;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    // Refused before its lock file is created beside it: a device or a FIFO never becomes a store.
    if (struct stat info{}; ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return fail(path.string() + ": not a regular file");

    // The mutex orders the writers of this process; the file lock orders them with other processes.
    static std::mutex writers;
    const std::lock_guard guard(writers);
    if (!CreateFolders(folder)) return fail(SystemError(folder, errno));
    const std::string lockPath = path.string() + ".lock";
    const UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.Valid()) return fail(SystemError(lockPath, errno));
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return fail(SystemError(lockPath, errno));
    }
    RemoveStaleTemporaries(path);
    // Read again under the lock, so that an entry another process wrote meanwhile is kept. The
    // lock is released when its descriptor closes.
    std::string failure;
    const std::optional<std::string> text = ReadStore(path, failure);
    if (!text) return fail(std::move(failure));
    if (!ReplaceStore(path, folder, WithEntry(*text, section, entry, value)))
        return fail(path.string() + ": the new store cannot be written");
    return KEL_SUCCESS;
}

std::optional<std::string> StoreFailureDetail(int32_t code) {
    if (code >= 0 || !t_LastStoreFailure || KelErrorNumber(code) != t_LastStoreFailure->number) return std::nullopt;
    return t_LastStoreFailure->detail;
}

}  // namespace keldflt
