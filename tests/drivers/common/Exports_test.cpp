// Every driver module is linked with the one exports map: its dynamic symbol table defines the
// module record and nothing else, so that modules never bind each other's code (or the C++
// library's vague-linkage objects) when the loader maps several of them.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

template <class Record>
Record Get(const std::string& bytes, uint64_t offset) {
    Record record{};
    if (offset + sizeof record <= bytes.size()) std::memcpy(&record, bytes.data() + offset, sizeof record);
    return record;
}

// The symbols that `module` defines for others to bind: global, weak or unique, not hidden.
std::set<std::string> ExportedSymbols(const std::string& module) {
    std::ifstream in(module, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::set<std::string> names;
    const auto elf = Get<Elf64_Ehdr>(bytes, 0);
    if (bytes.size() < sizeof elf || std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0) {
        ADD_FAILURE() << module << " is not an ELF file";
        return names;
    }
    for (uint64_t index = 0; index < elf.e_shnum; ++index) {
        const auto table = Get<Elf64_Shdr>(bytes, elf.e_shoff + index * sizeof(Elf64_Shdr));
        if (table.sh_type != SHT_DYNSYM) continue;
        const auto strings = Get<Elf64_Shdr>(bytes, elf.e_shoff + table.sh_link * sizeof(Elf64_Shdr));
        for (uint64_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
            const auto symbol = Get<Elf64_Sym>(bytes, table.sh_offset + at);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            const bool visible = binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;
            if (symbol.st_shndx == SHN_UNDEF || !visible || ELF64_ST_VISIBILITY(symbol.st_other) == STV_HIDDEN)
                continue;
            const uint64_t name = strings.sh_offset + symbol.st_name;
            if (name < bytes.size()) names.insert(bytes.c_str() + name);
        }
    }
    return names;
}

class ModuleExports : public ::testing::TestWithParam<const char*> {};

TEST_P(ModuleExports, AreTheModuleRecordAlone) {
    const std::string module = std::string(KELVANE_TEST_DRIVER_DIR) + "/keldrv_" + GetParam() + ".so";
    EXPECT_EQ(ExportedSymbols(module), std::set<std::string>{"kel_driver_module"}) << module;
}

INSTANTIATE_TEST_SUITE_P(EveryShippedModule, ModuleExports,
                         ::testing::Values("stubdrv", "sampledrv", "virtualscanner", "grayconvert", "resample",
                                           "filewriter", "filereader"));

}  // namespace
