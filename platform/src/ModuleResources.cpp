#include <kelplatform/ModuleResources.h>

#include <kelsdk/module_resources.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace kelplatform {
namespace {

// Bounds that keep a damaged or hostile file from asking for much memory. Real modules have a few
// dozen sections and a record of a few hundred bytes.
constexpr uint64_t kMaxSections = 65536;
constexpr uint64_t kMaxRecordBytes = 1024 * 1024;
// Real modules have a few dozen program headers and exported symbols.
constexpr uint64_t kMaxProgramHeaders = 4096;
constexpr uint64_t kMaxSymbolTableBytes = 16 * 1024 * 1024;

// The machine this library runs on: a module for another one cannot be loaded.
#if defined(__x86_64__)
constexpr uint16_t kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kHostMachine = EM_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr uint16_t kHostMachine = EM_RISCV;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr uint16_t kHostMachine = EM_PPC64;
#else
#error "the ELF machine number of this platform is not known"
#endif

constexpr std::string_view kSectionName{KEL_MODULE_RESOURCES_SECTION};
constexpr std::string_view kMagic{KEL_MODULE_RESOURCES_MAGIC, sizeof KEL_MODULE_RESOURCES_MAGIC};
static_assert(kMagic.size() == sizeof(KelModuleResourcesHeader::magic));

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : m_Fd(fd) {}
    ~FileDescriptor() {
        if (m_Fd >= 0) static_cast<void>(::close(m_Fd));  // read-only: nothing to lose on close
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const noexcept { return m_Fd; }

private:
    int m_Fd;
};

// A read-only view of the file that refuses every range outside it.
class ModuleFile {
public:
    ModuleFile(int fd, uint64_t size) noexcept : m_Fd(fd), m_Size(size) {}

    bool Contains(uint64_t offset, uint64_t length) const noexcept {
        return offset <= m_Size && length <= m_Size - offset;
    }

    // Reads exactly `length` bytes at `offset`; false when the range is outside the file or the
    // read fails.
    bool Read(uint64_t offset, void* out, uint64_t length) const noexcept {
        if (!Contains(offset, length)) return false;
        auto* bytes = static_cast<unsigned char*>(out);
        while (length > 0) {
            const ssize_t got = ::pread(m_Fd, bytes, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            const auto count = static_cast<uint64_t>(got);
            bytes += count;
            offset += count;
            length -= count;
        }
        return true;
    }

    template <class Record>
    bool ReadRecord(uint64_t offset, Record& out) const noexcept {
        return Read(offset, &out, sizeof out);
    }

private:
    int m_Fd;
    uint64_t m_Size;
};

using Result = std::variant<ModuleResources, ModuleResourcesError>;

bool IsSupportedElf(const Elf64_Ehdr& header) {
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
           header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_ident[EI_VERSION] == EV_CURRENT;
}

// The section header table of a file with sections: where it is, how many headers it has and
// which one is the section-name table.
struct SectionTable {
    uint64_t offset = 0;
    uint64_t count = 0;
    uint64_t namesIndex = 0;

    uint64_t HeaderAt(uint64_t index) const { return offset + index * sizeof(Elf64_Shdr); }
};

// None when the table lies outside the file or its counts are damaged.
std::optional<SectionTable> ReadSectionTable(const ModuleFile& file, const Elf64_Ehdr& header) {
    if (header.e_shentsize != sizeof(Elf64_Shdr)) return std::nullopt;
    // With many sections the count and the name-table index move into section 0.
    Elf64_Shdr first{};
    if (!file.ReadRecord(header.e_shoff, first)) return std::nullopt;
    const SectionTable table{header.e_shoff, header.e_shnum != 0 ? header.e_shnum : first.sh_size,
                             header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link};
    if (table.count == 0 || table.count > kMaxSections || table.namesIndex >= table.count ||
        !file.Contains(table.offset, table.count * sizeof(Elf64_Shdr))) {
        return std::nullopt;
    }
    return table;
}

// Finds the header of the resource section; its own error when the file's section table or
// section-name table is damaged or the section is missing.
std::variant<Elf64_Shdr, ModuleResourcesError> FindResourceSection(const ModuleFile& file) {
    Elf64_Ehdr header{};
    if (!file.ReadRecord(0, header) || !IsSupportedElf(header)) return ModuleResourcesError::NotAModule;
    if (header.e_shoff == 0) return ModuleResourcesError::NoRecord;  // a file without sections
    const auto table = ReadSectionTable(file, header);
    if (!table) return ModuleResourcesError::NotAModule;
    const uint64_t count = table->count;

    Elf64_Shdr names{};
    if (!file.ReadRecord(table->HeaderAt(table->namesIndex), names) || names.sh_type != SHT_STRTAB ||
        names.sh_size == 0 || !file.Contains(names.sh_offset, names.sh_size)) {
        return ModuleResourcesError::NotAModule;
    }
    // A name table ends with a NUL, so every name that starts inside it is terminated inside it.
    char last = 1;
    if (!file.Read(names.sh_offset + names.sh_size - 1, &last, 1) || last != '\0') {
        return ModuleResourcesError::NotAModule;
    }

    for (uint64_t index = 1; index < count; ++index) {
        Elf64_Shdr section{};
        if (!file.ReadRecord(table->HeaderAt(index), section) || section.sh_name >= names.sh_size) {
            return ModuleResourcesError::NotAModule;
        }
        // Compare the name with its terminator; a name that would run past the table is not ours.
        char name[kSectionName.size() + 1];
        if (names.sh_size - section.sh_name < sizeof name) continue;
        if (!file.Read(names.sh_offset + section.sh_name, name, sizeof name)) {
            return ModuleResourcesError::NotAModule;
        }
        if (std::memcmp(name, kSectionName.data(), kSectionName.size()) == 0 && name[kSectionName.size()] == '\0') {
            return section;
        }
    }
    return ModuleResourcesError::NoRecord;
}

// Splits a NUL-separated list, which ends with an empty entry; none when the terminator is missing.
std::optional<std::vector<std::string>> SplitList(std::string_view list) {
    std::vector<std::string> entries;
    while (!list.empty()) {
        const std::size_t end = list.find('\0');
        if (end == std::string_view::npos) return std::nullopt;
        if (end == 0) return entries;
        entries.emplace_back(list.substr(0, end));
        list.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// The size of the header of a record's format; 0 for a format this reader does not know.
uint64_t HeaderSizeOf(uint32_t format) {
    switch (format) {
        case KEL_MODULE_RESOURCES_FORMAT_MODELS_ONLY: return KEL_MODULE_RESOURCES_HEADER_SIZE_MODELS_ONLY;
        case KEL_MODULE_RESOURCES_FORMAT_CAPABILITIES: return KEL_MODULE_RESOURCES_HEADER_SIZE_CAPABILITIES;
        case KEL_MODULE_RESOURCES_FORMAT: return sizeof(KelModuleResourcesHeader);
        default: return 0;
    }
}

Result ReadRecord(const ModuleFile& file, const Elf64_Shdr& section) {
    constexpr uint64_t smallestHeader = KEL_MODULE_RESOURCES_HEADER_SIZE_MODELS_ONLY;
    if (section.sh_type == SHT_NOBITS || section.sh_size < smallestHeader ||
        !file.Contains(section.sh_offset, section.sh_size)) {
        return ModuleResourcesError::DamagedRecord;
    }
    // The fields of format 1 first; they tell how long the header of this record is.
    KelModuleResourcesHeader record{};
    if (!file.Read(section.sh_offset, &record, smallestHeader)) return ModuleResourcesError::DamagedRecord;
    const uint64_t headerSize = HeaderSizeOf(record.format);
    if (std::memcmp(record.magic, kMagic.data(), kMagic.size()) != 0 || headerSize == 0 ||
        section.sh_size < headerSize) {
        return ModuleResourcesError::DamagedRecord;
    }
    if (headerSize > smallestHeader && !file.Read(section.sh_offset, &record, headerSize)) {
        return ModuleResourcesError::DamagedRecord;
    }
    // The three sizes are 32-bit, so their sum cannot overflow the 64-bit arithmetic. Fields of a
    // later format than the record's stay 0.
    const uint64_t listsSize = uint64_t{record.models_size} + record.capabilities_size + record.name_size;
    if (record.models_size > kMaxRecordBytes || record.capabilities_size > kMaxRecordBytes ||
        record.name_size > kMaxRecordBytes || listsSize > section.sh_size - headerSize) {
        return ModuleResourcesError::DamagedRecord;
    }
    std::string lists(listsSize, '\0');
    if (!file.Read(section.sh_offset + headerSize, lists.data(), lists.size())) {
        return ModuleResourcesError::DamagedRecord;
    }
    const std::string_view text(lists);
    auto models = SplitList(text.substr(0, record.models_size));
    if (!models) return ModuleResourcesError::DamagedRecord;
    std::optional<std::vector<std::string>> capabilities(std::in_place);
    if (record.capabilities_size > 0)
        capabilities = SplitList(text.substr(record.models_size, record.capabilities_size));
    if (!capabilities) return ModuleResourcesError::DamagedRecord;

    ModuleResources resources;
    std::memcpy(resources.version.data(), record.version, sizeof record.version);
    resources.models = std::move(*models);
    resources.capabilities = std::move(*capabilities);
    if (record.format >= KEL_MODULE_RESOURCES_FORMAT) {
        // One text that ends exactly at the end of its bytes.
        const std::string_view name = text.substr(text.size() - record.name_size);
        if (name.empty() || name.find('\0') != name.size() - 1) return ModuleResourcesError::DamagedRecord;
        if (record.record_size != 0) {
            resources.driver = DriverRecord{record.record_size, record.abi_major, record.abi_minor,
                                            std::string(name.substr(0, name.size() - 1))};
        }
    }
    return resources;
}

// ---- Checking a module file before it is loaded ---------------------------------------------

// The program headers of a shared object for this machine, each of its segments within the file;
// otherwise the reason.
std::variant<std::vector<Elf64_Phdr>, ModuleFileError> ReadSegments(const ModuleFile& file, const Elf64_Ehdr& header) {
    if (!IsSupportedElf(header) || header.e_type != ET_DYN || header.e_machine != kHostMachine ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum > kMaxProgramHeaders) {
        return ModuleFileError::NotAModule;
    }
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!file.Read(header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) {
        return ModuleFileError::Truncated;
    }
    bool loads = false;
    for (const Elf64_Phdr& segment : segments) {
        // The loader maps segments from the file; a page past its end faults on first touch.
        if (segment.p_filesz > 0 && !file.Contains(segment.p_offset, segment.p_filesz)) {
            return ModuleFileError::Truncated;
        }
        if (segment.p_type == PT_LOAD) {
            if (segment.p_filesz > segment.p_memsz) return ModuleFileError::NotAModule;
            loads = true;
        }
    }
    if (!loads) return ModuleFileError::NotAModule;
    return segments;
}

// Reads a whole section of at most kMaxSymbolTableBytes; none when it lies outside the file.
std::optional<std::string> ReadSection(const ModuleFile& file, const Elf64_Shdr& section) {
    if (section.sh_type == SHT_NOBITS || section.sh_size > kMaxSymbolTableBytes) return std::nullopt;
    std::string bytes(section.sh_size, '\0');
    if (!file.Read(section.sh_offset, bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
}

bool IsInExecutableSegment(uint64_t address, const std::vector<Elf64_Phdr>& segments) {
    return std::any_of(segments.begin(), segments.end(), [address](const Elf64_Phdr& segment) {
        return segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0 && address >= segment.p_vaddr &&
               address - segment.p_vaddr < segment.p_memsz;
    });
}

// Looks `function` up among the symbols the file exports (its dynamic symbol table).
std::optional<ModuleFileError> CheckExportedFunction(const ModuleFile& file, const Elf64_Ehdr& header,
                                                     const std::vector<Elf64_Phdr>& segments,
                                                     std::string_view function) {
    if (header.e_shoff == 0) return ModuleFileError::NoSymbol;  // a file without sections
    const auto table = ReadSectionTable(file, header);
    if (!table) return ModuleFileError::Truncated;
    for (uint64_t index = 1; index < table->count; ++index) {
        Elf64_Shdr symbols{};
        if (!file.ReadRecord(table->HeaderAt(index), symbols)) return ModuleFileError::Truncated;
        if (symbols.sh_type != SHT_DYNSYM) continue;
        Elf64_Shdr names{};
        if (symbols.sh_entsize != sizeof(Elf64_Sym) || symbols.sh_link >= table->count ||
            !file.ReadRecord(table->HeaderAt(symbols.sh_link), names)) {
            return ModuleFileError::NotAModule;
        }
        const auto entries = ReadSection(file, symbols);
        const auto text = ReadSection(file, names);
        if (!entries || !text) return ModuleFileError::Truncated;
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= entries->size(); at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol{};
            std::memcpy(&symbol, entries->data() + at, sizeof symbol);
            if (symbol.st_name >= text->size() || symbol.st_shndx == SHN_UNDEF) continue;
            const std::string_view rest = std::string_view(*text).substr(symbol.st_name);
            if (rest.substr(0, rest.find('\0')) != function) continue;
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
            if ((binding != STB_GLOBAL && binding != STB_WEAK) ||
                (visibility != STV_DEFAULT && visibility != STV_PROTECTED)) {
                continue;  // not exported
            }
            const bool isFunction =
                ELF64_ST_TYPE(symbol.st_info) == STT_FUNC && IsInExecutableSegment(symbol.st_value, segments);
            return isFunction ? std::nullopt : std::optional(ModuleFileError::NotAFunction);
        }
        return ModuleFileError::NoSymbol;
    }
    return ModuleFileError::NoSymbol;
}

}  // namespace

std::optional<ModuleFileError> CheckModuleFile(int fd, std::string_view function) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return ModuleFileError::NotAModule;
    const ModuleFile file(fd, static_cast<uint64_t>(info.st_size));
    Elf64_Ehdr header{};
    if (!file.ReadRecord(0, header)) return ModuleFileError::NotAModule;
    auto segments = ReadSegments(file, header);
    if (const auto* error = std::get_if<ModuleFileError>(&segments)) return *error;
    return CheckExportedFunction(file, header, std::get<std::vector<Elf64_Phdr>>(segments), function);
}

const char* Describe(ModuleFileError error) {
    switch (error) {
        case ModuleFileError::NotAModule: return "not an ELF shared object for this machine";
        case ModuleFileError::Truncated: return "the file is cut short: its headers reach past its end";
        case ModuleFileError::NoSymbol: return "the symbol is not exported";
        case ModuleFileError::NotAFunction: return "the symbol is not a function";
    }
    return "unknown error";
}

Result ReadModuleResources(const std::string& path) {
    // O_NONBLOCK so that a FIFO given as path cannot block the open; it is refused as no regular file.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) return ModuleResourcesError::CannotOpen;
    return ReadModuleResources(fd.Get());
}

Result ReadModuleResources(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return ModuleResourcesError::CannotOpen;

    const ModuleFile file(fd, static_cast<uint64_t>(info.st_size));
    auto section = FindResourceSection(file);
    if (const auto* error = std::get_if<ModuleResourcesError>(&section)) return *error;
    return ReadRecord(file, std::get<Elf64_Shdr>(section));
}

const char* Describe(ModuleResourcesError error) {
    switch (error) {
        case ModuleResourcesError::CannotOpen: return "the file is missing or cannot be read";
        case ModuleResourcesError::NotAModule: return "the file is not a 64-bit ELF module or its headers are damaged";
        case ModuleResourcesError::NoRecord: return "the module carries no resource record";
        case ModuleResourcesError::DamagedRecord: return "the resource record of the module is damaged";
    }
    return "unknown error";
}

}  // namespace kelplatform
