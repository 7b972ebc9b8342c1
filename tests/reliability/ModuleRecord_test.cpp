// Driver modules whose record is wrong in one way each, every one with a constructor that marks
// that it ran: each is refused with its own code and detail, and a module that is refused for its
// record must never have been run at all. The loader reads the record from the module's resource
// section before it loads the file; only what shows after the load (a record function that answers
// other values than the file carries, a symbol the dynamic loader cannot bind) runs code first.
#include "ReliabilitySupport.h"
#include "runtime/RuntimeTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

using keldflt::ErrorMessage;
using keldflt::ScopedEnv;
using Kelvane::Reliability::Figure;

namespace {

struct RecordCase {
    const char* name;  // the module keldrv_record<name>.so
    int32_t code;
    const char* detail;    // what the load's detail says
    bool refusedUnloaded;  // refused for what the file says, so it must never run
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
    {"noresources", KEL_ERR_EXEHDR_BAD, "the module carries no resource record", true},
    {"disagree", KEL_ERR_EXEHDR_BAD, "differs from the one in its resource record", false},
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

namespace {

// The cases refused for what the file says.
std::vector<RecordCase> RefusedUnloaded() {
    std::vector<RecordCase> cases;
    std::copy_if(std::begin(kCases), std::end(kCases), std::back_inserter(cases),
                 [](const RecordCase& c) { return c.refusedUnloaded; });
    return cases;
}

class ModuleRecordReadFromTheFile : public ModuleRecord {};

const auto kCaseName = [](const ::testing::TestParamInfo<RecordCase>& param) { return std::string(param.param.name); };

}  // namespace

TEST_P(ModuleRecordReadFromTheFile, IsRefusedBeforeAnyOfItsCodeRuns) {
    const auto [code, ran] = Load();
    EXPECT_EQ(code, GetParam().code);
    EXPECT_FALSE(ran) << "the constructor of a module with a wrong record ran";
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleRecord, ::testing::ValuesIn(kCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Modules, ModuleRecordReadFromTheFile, ::testing::ValuesIn(RefusedUnloaded()), kCaseName);
