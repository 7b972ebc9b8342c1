// Step-wise installation of a driver package (KelInstallDriver* in keldfltn.h): the manifest, the
// dialogue with the caller, and the copy of the module into the driver directory that becomes
// visible only whole and verified.
#include "Installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "EntryGuard.h"
#include "EnvStore.h"
#include "HandleTable.h"
#include "Loader.h"
#include <kelsdk/keldrv_module.h>
#include <kelplatform/LockedTemporary.h>
#include <kelplatform/ModuleResources.h>

namespace keldflt::install {
namespace {

constexpr size_t kMaxManifestBytes = 16 * 1024;
constexpr size_t kMaxText = KEL_INSTALL_TEXT_SIZE - 1;
constexpr size_t kMaxFileName = 255;
constexpr size_t kMaxListed = 32;  // models, messages or settings of one manifest

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool HasControl(std::string_view text) { return std::any_of(text.begin(), text.end(), IsControl); }

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A file name that stays in its folder: letters, digits, '.', '_' and '-', not starting with '.'.
bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxFileName && name.front() != '.' &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
           });
}

// "entry | prompt | default" (the default may be left out).
std::optional<AskedSetting> ParseAsked(std::string_view text) {
    const auto first = text.find('|');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find('|', first + 1);
    AskedSetting asked{
        std::string(Trim(text.substr(0, first))),
        std::string(Trim(text.substr(first + 1, second == std::string_view::npos ? second : second - first - 1))),
        second == std::string_view::npos ? std::string() : std::string(Trim(text.substr(second + 1)))};
    if (!IsPlainDriverName(asked.entry.c_str()) || asked.prompt.empty()) return std::nullopt;
    return asked;
}

}  // namespace

std::optional<std::array<uint16_t, 4>> ParseVersion(std::string_view text) {
    std::array<uint16_t, 4> version{};
    for (size_t i = 0; i < version.size(); ++i) {
        const auto dot = text.find('.');
        if ((i + 1 < version.size()) == (dot == std::string_view::npos)) return std::nullopt;
        const std::string_view part = text.substr(0, dot);
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), version[i]);
        if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return version;
}

std::string FormatVersion(const std::array<uint16_t, 4>& version) {
    return fmt::format("{}.{}.{}.{}", version[0], version[1], version[2], version[3]);
}

bool IsSafeFolderPath(std::string_view path) {
    if (path.empty() || path.size() >= KEL_PATH_SIZE || HasControl(path)) return false;
    for (const auto& part : std::filesystem::path(path)) {
        if (part == "..") return false;
    }
    return true;
}

int32_t ParseManifest(std::string_view text, Manifest& manifest) {
    bool hasName = false, hasVersion = false, hasModule = false, hasRestart = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) return KEL_ERR_FBADFMT;
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        if (value.size() > kMaxText || HasControl(value)) return KEL_ERR_FBADFMT;
        if (key == "name" && !hasName) {
            if (!IsPlainDriverName(std::string(value).c_str())) return KEL_ERR_IMPROPER_PATH;
            manifest.name = value;
            hasName = true;
        } else if (key == "version" && !hasVersion) {
            const auto version = ParseVersion(value);
            if (!version) return KEL_ERR_FBADFMT;
            manifest.version = *version;
            hasVersion = true;
        } else if (key == "module" && !hasModule) {
            if (!IsPlainFileName(value)) return KEL_ERR_IMPROPER_PATH;
            manifest.module = value;
            hasModule = true;
        } else if (key == "restart" && !hasRestart) {
            if (value != "yes" && value != "no") return KEL_ERR_FBADFMT;
            manifest.restart = value == "yes";
            hasRestart = true;
        } else if (key == "model" && !value.empty() && manifest.models.size() < kMaxListed) {
            manifest.models.emplace_back(value);
        } else if (key == "message" && !value.empty() && manifest.messages.size() < kMaxListed) {
            manifest.messages.emplace_back(value);
        } else if (key == "ask" && manifest.settings.size() < kMaxListed) {
            auto asked = ParseAsked(value);
            if (!asked) return KEL_ERR_FBADFMT;
            manifest.settings.push_back(std::move(*asked));
        } else {
            return KEL_ERR_FBADFMT;  // unknown, repeated or one too many
        }
    }
    return hasName && hasVersion && hasModule ? 0 : KEL_ERR_FBADFMT;
}

namespace {

// A file descriptor closed exactly once.
class File {
public:
    explicit File(int fd = -1) noexcept : m_Fd(fd) {}
    ~File() {
        if (m_Fd >= 0) static_cast<void>(::close(m_Fd));  // data that counts is flushed before
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int Get() const noexcept { return m_Fd; }
    // Takes `fd` over, closing the descriptor held so far.
    void Reset(int fd) noexcept {
        if (m_Fd >= 0) static_cast<void>(::close(m_Fd));  // nothing written through it is lost
        m_Fd = fd;
    }
    // Gives the descriptor up to the caller.
    int Release() noexcept {
        const int fd = m_Fd;
        m_Fd = -1;
        return fd;
    }

private:
    int m_Fd;
};

// Reads a small regular file whole into `text`: 0, KEL_ERR_NOTFOUND when it is missing, not regular
// or cannot be read, KEL_ERR_FBADFMT when it is bigger than `limit` bytes.
int32_t ReadSmallFile(const std::string& path, size_t limit, std::string& text) {
    const File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return KEL_ERR_NOTFOUND;
    if (static_cast<uint64_t>(status.st_size) > limit) return KEL_ERR_FBADFMT;
    text.assign(static_cast<size_t>(status.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(file.Get(), text.data() + done, text.size() - done);
        if (got <= 0) return KEL_ERR_NOTFOUND;
        done += static_cast<size_t>(got);
    }
    return 0;
}

// A folder that may receive drivers: safe, and absolute, as the loader takes only absolute folders
// (a relative one would name other files in every working directory).
bool IsTargetFolder(std::string_view path) { return IsSafeFolderPath(path) && path.front() == '/'; }

// Judges the resource record read from a package's module or its copy against the manifest: the
// driver's module record must name the manifest's driver (the loader refuses any other name), and
// the version and, when the manifest lists models, exactly those models must agree; at least one
// model in any case. 0, KEL_ERR_NAME for a record of another driver, KEL_ERR_EXEHDR_BAD otherwise.
int32_t JudgeRecord(const std::variant<kelplatform::ModuleResources, kelplatform::ModuleResourcesError>& read,
                    const Manifest& manifest) {
    const auto* resources = std::get_if<kelplatform::ModuleResources>(&read);
    if (resources == nullptr || !resources->driver) return KEL_ERR_EXEHDR_BAD;
    if (resources->driver->name != manifest.name) return KEL_ERR_NAME;
    if (resources->version != manifest.version || resources->models.empty()) return KEL_ERR_EXEHDR_BAD;
    return manifest.models.empty() || resources->models == manifest.models ? 0 : KEL_ERR_EXEHDR_BAD;
}

// The version of the module `name` installed in the folder open at `folder`, when there is one with
// a readable record.
std::optional<std::array<uint16_t, 4>> InstalledVersion(int folder, const std::string& name) {
    const File installed(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (installed.Get() < 0) return std::nullopt;
    const auto read = kelplatform::ReadModuleResources(installed.Get());
    const auto* resources = std::get_if<kelplatform::ModuleResources>(&read);
    if (resources == nullptr) return std::nullopt;
    return resources->version;
}

// What marks an installation's temporary file in a driver folder: `.<module file>` + this + six
// random characters. The leading dot keeps the loader from ever taking it. Each is locked from its
// creation to its rename (kelplatform/LockedTemporary.h), so one whose lock can be taken was left by
// a killed installation.
constexpr std::string_view kTemporaryMark = ".install-";

bool IsTemporaryName(std::string_view name) {
    const auto mark = name.rfind(kTemporaryMark);
    return name.size() > 1 && name.front() == '.' && mark != std::string_view::npos && mark > 1 &&
           name.size() == mark + kTemporaryMark.size() + kelplatform::kTemporaryRandomChars;
}

// Copies the module open at `source` (from its start) into the folder open at `folder` under the
// name `name`: a temporary file beside the target, flushed, verified, renamed over the target and
// the folder flushed, so that the target is at every moment the old module or the whole verified new
// one. Every step goes through the folder's descriptor, so the folder checked is the folder written.
// The temporary file goes again on failure.
int32_t InstallFile(int source, int folder, const std::string& name, const Manifest& manifest) {
    kelplatform::RemoveStaleTemporaries(folder, IsTemporaryName);
    std::string temporary;
    File output(kelplatform::CreateLockedTemporary(folder, "." + name + std::string(kTemporaryMark), temporary));
    if (output.Get() < 0) return KEL_ERR_CREAT;
    const auto fail = [&](int32_t code) {
        static_cast<void>(
            ::unlinkat(folder, temporary.c_str(), 0));  // a leftover is never loaded, and the next install removes it
        return code;
    };
    std::array<char, 64 * 1024> chunk{};
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(source, chunk.data(), chunk.size(), offset);
        if (got < 0) return fail(KEL_ERR_READ);
        if (got == 0) break;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(output.Get(), chunk.data() + written, static_cast<size_t>(got - written));
            if (put <= 0) return fail(KEL_ERR_WRITE);
            written += put;
        }
        offset += got;
    }
    if (::fchmod(output.Get(), 0755) != 0 || ::fsync(output.Get()) != 0) return fail(KEL_ERR_WRITE);
    if (const int32_t code = JudgeRecord(kelplatform::ReadModuleResources(output.Get()), manifest); code < 0)
        return fail(code);
    // Renamed while it is still open and locked, so that no clean-up takes it first; its data is
    // flushed already.
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) return fail(KEL_ERR_WRITE);
    if (::fsync(folder) != 0) return KEL_ERR_WRITE;
    return 0;
}

enum class Phase {
    AskInstall,   // next: ask whether to install
    AskReplace,   // next: ask whether to replace the installed version (when there is one)
    AskSettings,  // next: the asked settings, then the messages
    ShowMessages,
    Copy,
    Finished,
    Failed
};

class Installation {
public:
    Installation(std::string package, Manifest manifest)
        : m_Package(std::move(package)), m_Manifest(std::move(manifest)) {
        m_Texts[KEL_INSTALL_DRIVER_NAME] = m_Manifest.name;
        m_Texts[KEL_INSTALL_DRIVER_VERSION] = FormatVersion(m_Manifest.version);
    }

    int32_t Step() {
        if (m_Phase == Phase::Finished) return 0;
        if (m_Phase == Phase::Failed) return m_Result;
        if (m_Asked) {
            if (const int32_t code = TakeAnswer(); code < 0) return Fail(code);
        }
        for (;;) {
            switch (m_Phase) {
                case Phase::AskInstall:
                    if (const int32_t code = OpenModule(); code < 0) return Fail(code);
                    m_Phase = Phase::AskReplace;
                    return AskYesNo("Driver installation",
                                    fmt::format("Install the driver \"{}\" version {}?", m_Manifest.name,
                                                m_Texts[KEL_INSTALL_DRIVER_VERSION]),
                                    true);
                case Phase::AskReplace: {
                    m_Phase = Phase::AskSettings;
                    if (const int32_t code = ChooseTarget(); code < 0) return Fail(code);
                    const auto installed = InstalledVersion(m_Target.Get(), ModuleFileName());
                    if (!installed) break;
                    const bool older = *installed < m_Manifest.version;
                    return AskYesNo("Driver installation",
                                    fmt::format("Version {} of \"{}\" is installed{}. Replace it by version {}?",
                                                FormatVersion(*installed), m_Manifest.name,
                                                older                              ? ""
                                                : *installed == m_Manifest.version ? " already"
                                                                                   : ", which is newer",
                                                m_Texts[KEL_INSTALL_DRIVER_VERSION]),
                                    older);
                }
                case Phase::AskSettings:
                    if (m_NextSetting < m_Manifest.settings.size()) {
                        const AskedSetting& asked = m_Manifest.settings[m_NextSetting];
                        return Ask(KEL_INSTALL_ASK_STRING, "Driver setting", KEL_INSTALL_ASKSTRING_MESSAGE,
                                   asked.prompt, asked.defaultText);
                    }
                    m_Phase = Phase::ShowMessages;
                    break;
                case Phase::ShowMessages:
                    if (m_NextMessage < m_Manifest.messages.size())
                        return Ask(KEL_INSTALL_ASK_MESSAGE, "Driver installation", KEL_INSTALL_SHOW_MESSAGE,
                                   m_Manifest.messages[m_NextMessage++], {});
                    m_Phase = Phase::Copy;
                    break;
                case Phase::Copy: return Copy();
                case Phase::Finished: return 0;
                case Phase::Failed: return m_Result;
            }
        }
    }

    // Done's answer.
    int32_t Result() const {
        if (m_Phase == Phase::Failed) return m_Result;
        return m_Phase == Phase::Finished && m_Manifest.restart ? KEL_INSTALL_RESTART : 0;
    }

    int32_t SetLong(int32_t tag, int32_t value) {
        if (tag != KEL_INSTALL_ANSWERED && tag != KEL_INSTALL_YESNO_ANSWER)
            return IsTag(tag) ? KEL_ERR_NOTNOW : KEL_ERR_BADTAG;
        m_Longs[tag] = value;
        return 0;
    }

    int32_t GetLong(int32_t tag, int32_t& value) const {
        const auto found = m_Longs.find(tag);
        if (found == m_Longs.end()) return IsTag(tag) ? KEL_ERR_NOTFOUND : KEL_ERR_BADTAG;
        value = found->second;
        return 0;
    }

    int32_t SetAscii(int32_t tag, std::string_view text) {
        if (tag == KEL_INSTALL_TARGET) {
            if (m_Phase != Phase::AskInstall && m_Phase != Phase::AskReplace) return KEL_ERR_NOTNOW;
            if (!IsTargetFolder(text)) return KEL_ERR_IMPROPER_PATH;
        } else if (tag != KEL_INSTALL_ASKSTRING_ANSWER) {
            return IsTag(tag) ? KEL_ERR_NOTNOW : KEL_ERR_BADTAG;
        }
        if (text.size() > kMaxText || HasControl(text)) return KEL_ERR_PARAM;
        m_Texts[tag] = text;
        return 0;
    }

    int32_t GetAscii(int32_t tag, char* text, int32_t size) const {
        if (!IsTag(tag)) return KEL_ERR_BADTAG;
        const auto found = m_Texts.find(tag);
        const std::string value = found == m_Texts.end() ? std::string() : found->second;
        if (text != nullptr && size > 0) {
            const size_t copied = std::min(value.size(), static_cast<size_t>(size) - 1);
            std::memcpy(text, value.data(), copied);
            text[copied] = '\0';
        }
        return static_cast<int32_t>(value.size());
    }

private:
    static bool IsTag(int32_t tag) {
        switch (tag) {
            case KEL_INSTALL_REQUEST:
            case KEL_INSTALL_TITLE:
            case KEL_INSTALL_DRIVER_NAME:
            case KEL_INSTALL_DRIVER_VERSION:
            case KEL_INSTALL_TARGET:
            case KEL_INSTALL_ANSWERED:
            case KEL_INSTALL_YESNO_MESSAGE:
            case KEL_INSTALL_YESNO_DEFAULT:
            case KEL_INSTALL_YESNO_ANSWER:
            case KEL_INSTALL_SHOW_MESSAGE:
            case KEL_INSTALL_ASKSTRING_MESSAGE:
            case KEL_INSTALL_ASKSTRING_DEFAULT:
            case KEL_INSTALL_ASKSTRING_ANSWER: return true;
            default: return false;
        }
    }

    int32_t Fail(int32_t code) {
        m_Phase = Phase::Failed;
        m_Result = code;
        return code;
    }

    // Puts a request: its kind, title and text; the answers of the last one are forgotten.
    int32_t Ask(int32_t kind, const std::string& title, int32_t textTag, const std::string& text,
                const std::string& defaultText) {
        for (const int32_t tag : {KEL_INSTALL_YESNO_MESSAGE, KEL_INSTALL_SHOW_MESSAGE, KEL_INSTALL_ASKSTRING_MESSAGE,
                                  KEL_INSTALL_ASKSTRING_DEFAULT, KEL_INSTALL_ASKSTRING_ANSWER})
            m_Texts.erase(tag);
        m_Longs.erase(KEL_INSTALL_YESNO_ANSWER);
        m_Longs[KEL_INSTALL_ANSWERED] = 0;
        m_Longs[KEL_INSTALL_REQUEST] = kind;
        m_Texts[KEL_INSTALL_TITLE] = title;
        m_Texts[textTag] = text;
        if (kind == KEL_INSTALL_ASK_STRING) m_Texts[KEL_INSTALL_ASKSTRING_DEFAULT] = defaultText;
        m_Asked = kind;
        return 1;
    }

    int32_t AskYesNo(const std::string& title, const std::string& question, bool yes) {
        const int32_t code = Ask(KEL_INSTALL_ASK_YESNO, title, KEL_INSTALL_YESNO_MESSAGE, question, {});
        m_Longs[KEL_INSTALL_YESNO_DEFAULT] = yes ? 1 : 0;
        return code;
    }

    // Takes the answer to the request put last: a "no" ends the installation (KEL_ERR_CANCEL).
    int32_t TakeAnswer() {
        const int32_t asked = m_Asked;
        m_Asked = 0;
        if (asked == KEL_INSTALL_ASK_YESNO) {
            const auto answer = m_Longs.find(KEL_INSTALL_YESNO_ANSWER);
            const int32_t yes = answer != m_Longs.end() ? answer->second : m_Longs[KEL_INSTALL_YESNO_DEFAULT];
            return yes != 0 ? 0 : KEL_ERR_CANCEL;
        }
        if (asked == KEL_INSTALL_ASK_STRING) {
            const auto answer = m_Texts.find(KEL_INSTALL_ASKSTRING_ANSWER);
            m_Answers.push_back(answer != m_Texts.end() ? answer->second : m_Texts[KEL_INSTALL_ASKSTRING_DEFAULT]);
            ++m_NextSetting;
        }
        return 0;
    }

    // Opens the target folder, which stays open for the rest of the installation. The folder itself
    // must not be a symbolic link: the installation writes into the folder that was named, not
    // wherever a link there points.
    int32_t ChooseTarget() {
        if (m_Texts.count(KEL_INSTALL_TARGET) == 0) {
            // Of a search path, the first folder: the one whose drivers win. A path with a folder that
            // the loader refuses would install a driver that never loads.
            const auto searchPath = DriverDirectory();
            if (!searchPath) return KEL_ERR_NOTFOUND;
            const std::vector<std::string> folders = DriverFolders(*searchPath);
            if (folders.empty() || !std::all_of(folders.begin(), folders.end(), IsTargetFolder))
                return KEL_ERR_IMPROPER_PATH;
            m_Texts[KEL_INSTALL_TARGET] = folders.front();
        }
        // A trailing "/" or "/." would have the open follow a link after all.
        std::string folder = std::filesystem::path(m_Texts.at(KEL_INSTALL_TARGET)).lexically_normal().string();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (opened < 0) {
            switch (errno) {
                case ELOOP:
                case ENOTDIR: return KEL_ERR_IMPROPER_PATH;  // a symbolic link, or no folder
                case ENOENT: return KEL_ERR_NOTFOUND;
                case EACCES:
                case EPERM: return KEL_ERR_ACCESS;
                default: return KEL_ERR_OPEN;
            }
        }
        m_Target.Reset(opened);
        return 0;
    }

    std::string ModuleFileName() const { return KEL_DRIVER_FILE_PREFIX + m_Manifest.name + KEL_DRIVER_FILE_SUFFIX; }

    // Opens the package's module and judges its record before the user is asked anything. A symbolic
    // link in the package is followed: what is installed is read through this descriptor and judged
    // again as the copy, which is a file of its own.
    int32_t OpenModule() {
        const std::string source = m_Package + "/" + m_Manifest.module;
        // O_NONBLOCK: a FIFO put there must not block the open; it is refused as no regular file.
        m_Module.Reset(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat status {};
        if (m_Module.Get() < 0 || ::fstat(m_Module.Get(), &status) != 0) return KEL_ERR_NOTFOUND;
        if (!S_ISREG(status.st_mode)) return KEL_ERR_FBADFMT;
        return JudgeRecord(kelplatform::ReadModuleResources(m_Module.Get()), m_Manifest);
    }

    int32_t Copy() {
        if (const int32_t code = InstallFile(m_Module.Get(), m_Target.Get(), ModuleFileName(), m_Manifest); code < 0)
            return Fail(code);
        for (size_t i = 0; i < m_Answers.size(); ++i) {
            if (const int32_t code = EnvPut(m_Manifest.name, m_Manifest.settings[i].entry, m_Answers[i]); code < 0)
                return Fail(code);
        }
        m_Phase = Phase::Finished;
        return 0;
    }

    const std::string m_Package;
    const Manifest m_Manifest;
    File m_Module;  // the package's module, open from the first step
    File m_Target;  // the target folder, open from the step that chose it
    Phase m_Phase = Phase::AskInstall;
    int32_t m_Result = 0;
    int32_t m_Asked = 0;  // the kind of the request waiting for its answer, 0 for none
    size_t m_NextSetting = 0;
    size_t m_NextMessage = 0;
    std::vector<std::string> m_Answers;  // of the asked settings, in order
    std::map<int32_t, std::string> m_Texts;
    std::map<int32_t, int32_t> m_Longs;
};

// One installation's object and the lock that keeps its calls from overlapping.
struct Entry {
    Entry(std::string package, Manifest manifest) : installation(std::move(package), std::move(manifest)) {}
    std::mutex lock;
    Installation installation;
};

HandleTable<Entry>& Installations() {
    static HandleTable<Entry> table;
    return table;
}

template <class Action>
int32_t WithInstallation(int32_t handle, Action&& action) noexcept {
    return Guarded([&]() -> int32_t {
        const auto entry = Installations().Find(handle);
        if (!entry) return KEL_ERR_HANDLE;
        const std::lock_guard lock(entry->lock);
        return action(entry->installation);
    });
}

}  // namespace
}  // namespace keldflt::install

int32_t KELAPI KelInstallDriverInit(int32_t* install, const char* package) {
    using namespace keldflt::install;
    if (install == nullptr) return KEL_ERR_PARAM;
    *install = 0;
    if (package == nullptr) return KEL_ERR_PARAM;
    return keldflt::Guarded([&]() -> int32_t {
        const std::string_view folder(package, strnlen(package, KEL_PATH_SIZE));
        // Judged before any file is touched.
        if (!IsSafeFolderPath(folder)) return KEL_ERR_IMPROPER_PATH;
        std::string text;
        if (const int32_t code = ReadSmallFile(std::string(folder) + "/" + kManifestName, kMaxManifestBytes, text);
            code < 0)
            return code;
        Manifest manifest;
        if (const int32_t code = ParseManifest(text, manifest); code < 0) return code;
        const auto handle =
            Installations().Add<int32_t>(std::make_shared<Entry>(std::string(folder), std::move(manifest)));
        if (handle == 0) return KEL_ERR_TOOMANY;
        *install = handle;
        return 0;
    });
}

int32_t KELAPI KelInstallDriverStep(int32_t install) {
    return keldflt::install::WithInstallation(install, [](auto& installation) { return installation.Step(); });
}

int32_t KELAPI KelInstallDriverDone(int32_t install) {
    return keldflt::Guarded([&]() -> int32_t {
        const auto entry = keldflt::install::Installations().Remove(install);
        if (!entry) return KEL_ERR_HANDLE;
        const std::lock_guard lock(entry->lock);
        return entry->installation.Result();
    });
}

int32_t KELAPI KelInstallDriverSetLong(int32_t install, int32_t tag, int32_t value) {
    return keldflt::install::WithInstallation(install,
                                              [&](auto& installation) { return installation.SetLong(tag, value); });
}

int32_t KELAPI KelInstallDriverGetLong(int32_t install, int32_t tag, int32_t* value) {
    if (value == nullptr) return KEL_ERR_PARAM;
    return keldflt::install::WithInstallation(install,
                                              [&](auto& installation) { return installation.GetLong(tag, *value); });
}

int32_t KELAPI KelInstallDriverSetAscii(int32_t install, int32_t tag, const char* text) {
    if (text == nullptr) return KEL_ERR_PARAM;
    return keldflt::install::WithInstallation(install, [&](auto& installation) {
        return installation.SetAscii(tag, std::string_view(text, strnlen(text, KEL_INSTALL_TEXT_SIZE)));
    });
}

int32_t KELAPI KelInstallDriverGetAscii(int32_t install, int32_t tag, char* text, int32_t size) {
    return keldflt::install::WithInstallation(
        install, [&](auto& installation) { return installation.GetAscii(tag, text, size); });
}
