// Driver modules whose record is wrong in one way each, every one with a constructor that marks
// that it ran: each is refused with its own code and detail, and a module that is refused for its
// record must never have been run at all.
#include "ReliabilitySupport.h"
#include "runtime/RuntimeTestSupport.h"

#include <cstdlib>
#include <string>

using keldflt::ErrorMessage;
using keldflt::ScopedEnv;
using Kelvane::Reliability::Figure;

namespace {

struct RecordCase {
    const char* name;  // the module keldrv_record<name>.so
    int32_t code;
    const char* detail;  // what the load's detail says
    bool recordIsWrong;  // refused for its record, so it must never run
};

void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class ModuleRecord : public ::testing::TestWithParam<RecordCase> {
protected:
    ScopedEnv m_Dir{"KELVANE_DRIVER_DIR", KELVANE_RELIABILITY_MODULE_DIR};
    ScopedEnv m_Marker{"KELVANE_TEST_CONSTRUCTED", nullptr};

    // Loads the module; answers the load's code and whether its constructor ran.
    std::pair<int32_t, bool> Load() {
        const std::string name = std::string("record") + GetParam().name;
        KelDrvHandle block{};
        const int32_t code = KelDrvLoad(0, name.c_str(), &block, 0);
        KelDrvUnload(&block);
        const char* marked = std::getenv("KELVANE_TEST_CONSTRUCTED");
        return {code, marked != nullptr && name == marked};
    }
};

const RecordCase kCases[] = {
    {"good", 0, "", false},
    {"major", KEL_ERR_VERSION, "ABI major 2, library supports 1", true},
    {"minor", KEL_ERR_VERSION128, "ABI 1.1, library supports up to 1.0", true},
    {"norecord", KEL_ERR_EXEHDR_BAD, "no module record (symbol kel_driver_module)", true},
    {"shortrecord", KEL_ERR_EXEHDR_BAD, "module record of 8 bytes", true},
    {"unresolved", KEL_ERR_CANT_LOAD_DRIVER, "kelvane_nowhere_defined", false},
};

}  // namespace

TEST_P(ModuleRecord, IsRefusedWithItsOwnCodeAndDetail) {
    const auto [code, ran] = Load();
    EXPECT_EQ(code, GetParam().code);
    if (code < 0) {
        EXPECT_NE(ErrorMessage(nullptr, code).find(GetParam().detail), std::string::npos)
            << ErrorMessage(nullptr, code);
    } else {
        EXPECT_TRUE(ran) << "a sound module is loaded, and so its constructor runs";
    }
    Figure("record | %s | %d | constructor %s | %s", GetParam().name, code, ran ? "ran" : "did not run",
           code < 0 ? ErrorMessage(nullptr, code).c_str() : "loaded");
}

// The loader reads the record by calling the module's record function, after the dynamic loader
// has run the module's constructors: a module refused for its ABI version or record size has run
// code by then. Kept out of ctest until the record is read from the file before the module is
// loaded; scripts/reliability.sh runs it (--gtest_also_run_disabled_tests) and reports the result.
TEST_P(ModuleRecord, DISABLED_RefusedForItsRecordItNeverRuns) {
    if (!GetParam().recordIsWrong) GTEST_SKIP() << "not refused for its record";
    const auto [code, ran] = Load();
    EXPECT_EQ(code, GetParam().code);
    EXPECT_FALSE(ran) << "the constructor of a module with a wrong record ran";
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleRecord, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RecordCase>& param) {
                             return std::string(param.param.name);
                         });
