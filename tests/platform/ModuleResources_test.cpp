/*
 * Checks the reader of the resource record that a module carries in an ELF section of its own, and
 * the check of a module file before it is loaded. The fixture loads a good module into memory and
 * finds its resource section; the parameterised tests then change or cut such a copy, write it to
 * a temporary folder and expect one particular error. Offsets found in the good module also hold
 * for its damaged copies, because the damage overwrites bytes in place or cuts the end and moves
 * nothing.
 */
#include <kelplatform/ModuleResources.h>

#include <kelsdk/module_resources.h>

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace kelplatform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string rather than an error; the size check in SetUp
// catches that for the good module.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before a test reads it back.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Copies the record out instead of casting a pointer, since an offset in a file need not suit the
// alignment of Record. There is no range check: offset plus the record size must lie within bytes.
template <class Record>
Record Get(const std::string& bytes, uint64_t offset) {
    Record record{};
    std::memcpy(&record, bytes.data() + offset, sizeof record);
    return record;
}

// Overwrites in place and keeps the length, so later offsets stay valid. The same range rule as
// for Get holds.
template <class Record>
void Put(std::string& bytes, uint64_t offset, const Record& record) {
    std::memcpy(bytes.data() + offset, &record, sizeof record);
}

// Where the parts that the damaged copies change lie in the good module.
struct Layout {
    // Stays 0 when no section has the name. No real match can give 0, as the ELF header itself
    // lies there.
    uint64_t resourceHeaderAt = 0;  // file offset of the resource section's header
    Elf64_Shdr resource{};
    Elf64_Shdr names{};
};

// Finds the resource section by walking the section headers from e_shoff and comparing names.
// Meant for the good module only, since it follows the offsets it reads without checking them.
Layout LayoutOf(const std::string& bytes) {
    Layout layout;
    const auto elf = Get<Elf64_Ehdr>(bytes, 0);
    // The name table is itself a section, whose index is e_shstrndx. A header takes 64 bytes, so
    // index 30 would lie 1920 bytes after e_shoff.
    layout.names = Get<Elf64_Shdr>(bytes, elf.e_shoff + elf.e_shstrndx * sizeof(Elf64_Shdr));
    for (uint64_t index = 0; index < elf.e_shnum; ++index) {
        const uint64_t at = elf.e_shoff + index * sizeof(Elf64_Shdr);
        const auto section = Get<Elf64_Shdr>(bytes, at);
        if (std::strcmp(bytes.data() + layout.names.sh_offset + section.sh_name, KEL_MODULE_RESOURCES_SECTION) == 0) {
            layout.resourceHeaderAt = at;
            layout.resource = section;
        }
    }
    return layout;
}

class ModuleResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        m_Folder = fs::temp_directory_path() / ("kel_module_resources_" + std::to_string(::getpid()));
        fs::create_directories(m_Folder);
        m_Good = ReadFile(KEL_TEST_RESOURCE_MODULE);
        // LayoutOf reads the ELF header at once, so an empty or tiny file has to end the test
        // here.
        ASSERT_GT(m_Good.size(), sizeof(Elf64_Ehdr));
        m_Layout = LayoutOf(m_Good);
        ASSERT_NE(m_Layout.resourceHeaderAt, 0u) << "the fixture module has no resource section";
    }
    void TearDown() override { fs::remove_all(m_Folder); }

    std::variant<ModuleResources, ModuleResourcesError> ReadCopy(const std::string& bytes) const {
        const fs::path copy = m_Folder / "copy.so";
        WriteFile(copy, bytes);
        return ReadModuleResources(copy.string());
    }

    fs::path m_Folder;
    std::string m_Good;
    Layout m_Layout;
};

TEST_F(ModuleResourcesTest, ReadsVersionModelsAndCapabilitiesOfARealModule) {
    const auto result = ReadModuleResources(KEL_TEST_RESOURCE_MODULE);
    // Describe runs only when the check fails. On success std::get for the error would throw, as
    // the variant then holds the resources.
    ASSERT_TRUE(std::holds_alternative<ModuleResources>(result)) << Describe(std::get<ModuleResourcesError>(result));
    const auto& resources = std::get<ModuleResources>(result);
    EXPECT_EQ(resources.version, (std::array<uint16_t, 4>{2, 5, 17, 3}));
    EXPECT_EQ(resources.models, (std::vector<std::string>{"Model A", "+Model B", "~Model C"}));
    EXPECT_EQ(resources.capabilities, (std::vector<std::string>{"rank=1;in=0x102:8", "rank=2;out=0x102:1"}));
    ASSERT_TRUE(resources.driver.has_value());
    EXPECT_EQ(resources.driver->recordSize, 32u);
    EXPECT_EQ(resources.driver->abiMajor, 1u);
    EXPECT_EQ(resources.driver->abiMinor, 0u);
    EXPECT_EQ(resources.driver->name, "fixture");

    // Through a descriptor, as a loader reads the file it is about to load: the same record.
    const int fd = ::open(KEL_TEST_RESOURCE_MODULE, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto throughFd = ReadModuleResources(fd);
    ::close(fd);
    ASSERT_TRUE(std::holds_alternative<ModuleResources>(throughFd));
    ASSERT_TRUE(std::get<ModuleResources>(throughFd).driver.has_value());
    EXPECT_EQ(std::get<ModuleResources>(throughFd).driver->name, "fixture");
}

// An older record has neither capabilities nor driver data. That is no error: the list comes back
// empty and driver without a value.
TEST_F(ModuleResourcesTest, ReadsARecordOfTheOlderFormatWithoutCapabilities) {
    const auto result = ReadModuleResources(KEL_TEST_MODELS_ONLY_MODULE);
    ASSERT_TRUE(std::holds_alternative<ModuleResources>(result)) << Describe(std::get<ModuleResourcesError>(result));
    const auto& resources = std::get<ModuleResources>(result);
    EXPECT_EQ(resources.version, (std::array<uint16_t, 4>{1, 2, 0, 9}));
    EXPECT_EQ(resources.models, (std::vector<std::string>{"Old Model"}));
    EXPECT_TRUE(resources.capabilities.empty());
    EXPECT_FALSE(resources.driver.has_value());
}

TEST_F(ModuleResourcesTest, TellsMissingUnreadableAndForeignFilesApart) {
    using E = ModuleResourcesError;
    const auto errorOf = [](const fs::path& path) {
        const auto result = ReadModuleResources(path.string());
        // A successful read becomes -1, which matches no expected error, so the comparison fails
        // instead of std::get throwing.
        return std::holds_alternative<E>(result) ? std::get<E>(result) : static_cast<E>(-1);
    };
    EXPECT_EQ(errorOf(m_Folder / "missing.so"), E::CannotOpen);
    // Linux lets open() succeed on a folder for reading, so this answer takes more than a
    // successful open.
    EXPECT_EQ(errorOf(m_Folder), E::CannotOpen);
    WriteFile(m_Folder / "notes.txt", "This is a text file, not a module.\n");
    EXPECT_EQ(errorOf(m_Folder / "notes.txt"), E::NotAModule);
    WriteFile(m_Folder / "empty.so", "");
    EXPECT_EQ(errorOf(m_Folder / "empty.so"), E::NotAModule);
    EXPECT_EQ(errorOf(KEL_TEST_PLAIN_MODULE), E::NoRecord);
}

struct DamageCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table capture nothing; what they need comes
    // in as bytes and layout.
    void (*damage)(std::string& bytes, const Layout& layout);
    ModuleResourcesError expected;
};

class DamagedModule : public ModuleResourcesTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedModule, GivesTheMatchingErrorWithoutCrashing) {
    std::string bytes = m_Good;
    GetParam().damage(bytes, m_Layout);
    const auto result = ReadCopy(bytes);
    ASSERT_TRUE(std::holds_alternative<ModuleResourcesError>(result)) << GetParam().what;
    EXPECT_EQ(std::get<ModuleResourcesError>(result), GetParam().expected) << GetParam().what;
}

void ChangeElf(std::string& bytes, void (*change)(Elf64_Ehdr&)) {
    auto elf = Get<Elf64_Ehdr>(bytes, 0);
    change(elf);
    Put(bytes, 0, elf);
}

// Starts from the good header in layout, not from the one in bytes, so a second call would undo
// the change of the first. The change also gets the file size, for offsets counted from the end.
void ChangeResourceSection(std::string& bytes, const Layout& layout, void (*change)(Elf64_Shdr&, uint64_t)) {
    auto section = layout.resource;
    change(section, bytes.size());
    Put(bytes, layout.resourceHeaderAt, section);
}

void ChangeRecord(std::string& bytes, const Layout& layout, void (*change)(KelModuleResourcesHeader&)) {
    auto record = Get<KelModuleResourcesHeader>(bytes, layout.resource.sh_offset);
    change(record);
    Put(bytes, layout.resource.sh_offset, record);
}

using E = ModuleResourcesError;

// The cases go from the outside in: ELF header, section table, names, section bounds, record.
// Damage that stops the search for the section gives NotAModule; a search that ends without a
// match gives NoRecord; a section that is found but has bad bounds or content gives DamagedRecord.
INSTANTIATE_TEST_SUITE_P(Copies, DamagedModule,
                         ::testing::Values(DamageCase{"cut inside the ELF header",
                                                      [](std::string& b, const Layout&) { b.resize(32); },
                                                      E::NotAModule},
                                           DamageCase{"cut in half",
                                                      [](std::string& b, const Layout&) { b.resize(b.size() / 2); },
                                                      E::NotAModule},
                                           DamageCase{"ELF magic changed",
                                                      [](std::string& b, const Layout&) { b[1] = 'X'; }, E::NotAModule},
                                           DamageCase{"32-bit class",
                                                      [](std::string& b, const Layout&) {
                                                          // One byte of e_ident. A 32-bit file has headers of
                                                          // another layout, so the 64-bit structures would not
                                                          // fit it.
                                                          b[EI_CLASS] = static_cast<char>(ELFCLASS32);
                                                      },
                                                      E::NotAModule},
                                           DamageCase{"huge section count",
                                                      [](std::string& b, const Layout&) {
                                                          // 65535 headers of 64 bytes need 4,194,240 bytes,
                                                          // more than a small module has after e_shoff.
                                                          ChangeElf(b, [](Elf64_Ehdr& h) { h.e_shnum = 0xFFFF; });
                                                      },
                                                      E::NotAModule},
                                           DamageCase{"section table past the end",
                                                      [](std::string& b, const Layout&) {
                                                          // The offset is still positive as a signed 64-bit
                                                          // number, but adding one 64-byte header gives
                                                          // 0x8000000000000030, past the signed range. A check
                                                          // that adds first and compares later could be
                                                          // misled.
                                                          ChangeElf(
                                                              b, [](Elf64_Ehdr& h) { h.e_shoff = 0x7FFFFFFFFFFFFFF0; });
                                                      },
                                                      E::NotAModule},
                                           DamageCase{"name table index out of range",
                                                      [](std::string& b, const Layout&) {
                                                          ChangeElf(b, [](Elf64_Ehdr& h) {
                                                              // Valid indexes run from 0 to e_shnum - 1, so this
                                                              // is the first one outside the table.
                                                              h.e_shstrndx = static_cast<Elf64_Half>(h.e_shnum);
                                                          });
                                                      },
                                                      E::NotAModule},
                                           DamageCase{"unterminated name table",
                                                      [](std::string& b, const Layout& l) {
                                                          // Overwrites the zero byte that ends the last name.
                                                          // Without it a string read from the table could run
                                                          // on past its end, so the whole table is refused,
                                                          // whichever name is wanted.
                                                          b[l.names.sh_offset + l.names.sh_size - 1] = 'x';
                                                      },
                                                      E::NotAModule},
                                           DamageCase{"name offset past the name table",
                                                      [](std::string& b, const Layout& l) {
                                                          ChangeResourceSection(b, l, [](Elf64_Shdr& s, uint64_t) {
                                                              // Far beyond the table, yet the section data itself
                                                              // is intact. The result is NotAModule because the
                                                              // name belongs to the ELF structure, not to the
                                                              // record.
                                                              s.sh_name = 0xFFFFFF00;
                                                          });
                                                      },
                                                      E::NotAModule},
                                           DamageCase{"section renamed",
                                                      [](std::string& b, const Layout& l) {
                                                          // Changes one bit in the fourth character of the
                                                          // name. The file is still a well-formed ELF module,
                                                          // only without a section of the wanted name.
                                                          b[l.names.sh_offset + l.resource.sh_name + 3] ^= 0x20;
                                                      },
                                                      E::NoRecord},
                                           DamageCase{"section data past the end",
                                                      [](std::string& b, const Layout& l) {
                                                          ChangeResourceSection(b, l, [](Elf64_Shdr& s, uint64_t size) {
                                                              // Only 8 bytes are left before the end of the file
                                                              // while sh_size is unchanged, so the section reaches
                                                              // beyond it.
                                                              s.sh_offset = size - 8;
                                                          });
                                                      },
                                                      E::DamagedRecord},
                                           DamageCase{"section smaller than the record header",
                                                      [](std::string& b, const Layout& l) {
                                                          // Four bytes cannot hold the record header, so the
                                                          // size has to be checked before the fields are read.
                                                          ChangeResourceSection(
                                                              b, l, [](Elf64_Shdr& s, uint64_t) { s.sh_size = 4; });
                                                      },
                                                      E::DamagedRecord},
                                           DamageCase{"record magic changed",
                                                      [](std::string& b, const Layout& l) {
                                                          ChangeRecord(b, l, [](KelModuleResourcesHeader& r) {
                                                              r.magic[0] = 'X';
                                                          });
                                                      },
                                                      E::DamagedRecord},
                                           DamageCase{"record of another format",
                                                      [](std::string& b, const Layout& l) {
                                                          ChangeRecord(b, l, [](KelModuleResourcesHeader& r) {
                                                              // A number one above the known format is refused,
                                                              // not read as if it were the current one.
                                                              r.format = KEL_MODULE_RESOURCES_FORMAT + 1;
                                                          });
                                                      },
                                                      E::DamagedRecord},
                                           DamageCase{"model list larger than the section",
                                                      [](std::string& b, const Layout& l) {
                                                          ChangeRecord(b, l, [](KelModuleResourcesHeader& r) {
                                                              r.models_size += 64;
                                                          });
                                                      },
                                                      E::DamagedRecord},
                                           DamageCase{"model list of nearly 4 GiB",
                                                      [](std::string& b, const Layout& l) {
                                                          ChangeRecord(b, l, [](KelModuleResourcesHeader& r) {
                                                              // This is 16 below 2^32. In 32-bit arithmetic,
                                                              // adding an offset of 32 would wrap round to 16 and
                                                              // seem to fit, so the case shows that the bounds
                                                              // hold for sums this large.
                                                              r.models_size = 0xFFFFFFF0;
                                                          });
                                                      },
                                                      E::DamagedRecord},
                                           DamageCase{"model list cut inside a name",
                                                      [](std::string& b, const Layout& l) {
                                                          ChangeRecord(b, l, [](KelModuleResourcesHeader& r) {
                                                              // The first name, "Model A", has 7 characters, so
                                                              // the list ends after 3 of them with no zero byte.
                                                              r.models_size = 3;
                                                          });
                                                      },
                                                      E::DamagedRecord},
                                           DamageCase{"model list without its empty terminator",
                                                      [](std::string& b, const Layout& l) {
                                                          ChangeRecord(b, l, [](KelModuleResourcesHeader& r) {
                                                              // A list ends with an empty string, one more zero
                                                              // byte after the zero of its last name. Taking one
                                                              // byte away leaves the names whole and cuts off only
                                                              // this end mark.
                                                              r.models_size -= 1;
                                                          });
                                                      },
                                                      E::DamagedRecord},
                                           DamageCase{"section ends inside the header of format 2",
                                                      [](std::string& b, const Layout& l) {
                                                          ChangeResourceSection(b, l, [](Elf64_Shdr& s, uint64_t) {
                                                              // The magic and format values are unchanged and
                                                              // right, so only a comparison with the full header
                                                              // size finds this.
                                                              s.sh_size = sizeof(KelModuleResourcesHeader) - 2;
                                                          });
                                                      },
                                                      E::DamagedRecord},
                                           DamageCase{"capability list larger than the section",
                                                      [](std::string& b, const Layout& l) {
                                                          ChangeRecord(b, l, [](KelModuleResourcesHeader& r) {
                                                              r.capabilities_size += 64;
                                                          });
                                                      },
                                                      E::DamagedRecord},
                                           DamageCase{"capability list of nearly 4 GiB",
                                                      [](std::string& b, const Layout& l) {
                                                          ChangeRecord(b, l, [](KelModuleResourcesHeader& r) {
                                                              r.capabilities_size = 0xFFFFFFF0;
                                                          });
                                                      },
                                                      E::DamagedRecord},
                                           DamageCase{"capability list without its empty terminator",
                                                      [](std::string& b, const Layout& l) {
                                                          ChangeRecord(b, l, [](KelModuleResourcesHeader& r) {
                                                              r.capabilities_size -= 1;
                                                          });
                                                      },
                                                      E::DamagedRecord},
                                           DamageCase{"driver name larger than the section",
                                                      [](std::string& b, const Layout& l) {
                                                          ChangeRecord(b, l, [](KelModuleResourcesHeader& r) {
                                                              r.name_size += 64;
                                                          });
                                                      },
                                                      E::DamagedRecord},
                                           DamageCase{"driver name without its terminator",
                                                      [](std::string& b, const Layout& l) {
                                                          ChangeRecord(b, l, [](KelModuleResourcesHeader& r) {
                                                              // The good name "fixture" takes 8 bytes with its
                                                              // zero byte. With 7 the letters are all there but
                                                              // nothing ends them.
                                                              r.name_size -= 1;
                                                          });
                                                      },
                                                      E::DamagedRecord},
                                           DamageCase{"driver name of no bytes",
                                                      [](std::string& b, const Layout& l) {
                                                          ChangeRecord(b, l, [](KelModuleResourcesHeader& r) {
                                                              // Differs from an older record without driver data,
                                                              // which is accepted: here the record has the field,
                                                              // and a size of 0 leaves no room even for a
                                                              // terminator.
                                                              r.name_size = 0;
                                                          });
                                                      },
                                                      E::DamagedRecord}));

// ---- Checking a module file before it is loaded ---------------------------------------------

class ModuleFileCheck : public ModuleResourcesTest {
protected:
    // The check of a copy of `bytes`, through a descriptor of the copy.
    std::optional<ModuleFileError> CheckCopy(const std::string& bytes, std::string_view function) const {
        const fs::path copy = m_Folder / "check.so";
        WriteFile(copy, bytes);
        const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return one.
        EXPECT_GE(fd, 0);
        const auto error = CheckModuleFile(fd, function);
        ::close(fd);
        return error;
    }
};

TEST_F(ModuleFileCheck, PassesAModuleThatExportsTheFunction) {
    EXPECT_EQ(CheckCopy(m_Good, "kel_test_module_marker"), std::nullopt);
}

struct FileCheckCase {
    const char* what;
    std::string (*bytes)(const std::string& good);
    const char* function;
    ModuleFileError expected;
};

class ModuleFileRefused : public ModuleFileCheck, public ::testing::WithParamInterface<FileCheckCase> {};

TEST_P(ModuleFileRefused, WithTheMatchingError) {
    // Does not print what on a failure; the test name, built from it below, tells the case.
    EXPECT_EQ(CheckCopy(GetParam().bytes(m_Good), GetParam().function), GetParam().expected);
}

using F = ModuleFileError;
// Exported by the good module, so in the cases that ask for it the file is the only reason for a
// refusal.
const auto kMarker = "kel_test_module_marker";

// The first three cases leave the module whole and ask for a name that is unknown, only imported,
// or not exported: being in the file is not enough. A file cut after a readable ELF header is
// Truncated, even when one byte is gone, whereas ReadModuleResources answers NotAModule for the
// half file.
INSTANTIATE_TEST_SUITE_P(
    Files, ModuleFileRefused,
    ::testing::Values(
        FileCheckCase{"a function it does not export", [](const std::string& b) { return b; }, "kel_driver_module",
                      F::NoSymbol},
        FileCheckCase{"a symbol it only imports", [](const std::string& b) { return b; }, "__cxa_finalize",
                      F::NoSymbol},
        FileCheckCase{"data it keeps to itself", [](const std::string& b) { return b; }, "kel_module_resources",
                      F::NoSymbol},
        FileCheckCase{"text", [](const std::string&) { return std::string("not a module\n"); }, kMarker, F::NotAModule},
        FileCheckCase{"empty", [](const std::string&) { return std::string(); }, kMarker, F::NotAModule},
        FileCheckCase{"only the ELF header", [](const std::string& b) { return b.substr(0, sizeof(Elf64_Ehdr)); },
                      kMarker, F::Truncated},
        FileCheckCase{"one page", [](const std::string& b) { return b.substr(0, 4096); }, kMarker, F::Truncated},
        FileCheckCase{"cut in half", [](const std::string& b) { return b.substr(0, b.size() / 2); }, kMarker,
                      F::Truncated},
        FileCheckCase{"a byte short", [](const std::string& b) { return b.substr(0, b.size() - 1); }, kMarker,
                      F::Truncated},
        FileCheckCase{"another machine",
                      [](const std::string& b) {
                          std::string copy = b;
                          // Everything else in the header stays right, so the machine field alone
                          // decides. The case needs a test host that is not S/390.
                          ChangeElf(copy, [](Elf64_Ehdr& h) { h.e_machine = EM_S390; });
                          return copy;
                      },
                      kMarker, F::NotAModule},
        FileCheckCase{"an executable, not a shared object",
                      [](const std::string& b) {
                          std::string copy = b;
                          // Shared objects have the type ET_DYN; position-independent programs
                          // have it too, so this covers fixed-address executables.
                          ChangeElf(copy, [](Elf64_Ehdr& h) { h.e_type = ET_EXEC; });
                          return copy;
                      },
                      kMarker, F::NotAModule}),
    [](const auto& param) {
        std::string name = param.param.what;
        for (char& c : name) {
            // Test names may hold only letters, digits and underscores: "cut in half" becomes
            // cut_in_half. A case text with another sign, such as a hyphen, needs it added here,
            // and no two texts may give the same name.
            if (c == ' ' || c == ',') c = '_';
        }
        return name;
    });

}  // namespace
}  // namespace kelplatform
