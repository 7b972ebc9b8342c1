// The scanner lists' passes, merging, progress and cancelling, through the recording fake of the
// native seam; the driver files that versions are read from are the build's real modules.
#include "scanners/AvailableScannersList.h"
#include "scanners/ConnectedScannersList.h"

#include "core/KelvaneTracer.h"
#include "support/FakeKelDflt.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kelvane::Drivers {
namespace {

using ::testing::_;
using Testing::FakeKelDflt;
using ::testing::NiceMock;

// The fake reports this folder as the library's default one, while the fixture folder plays the
// folder that a user has set.
const std::string kDefaultFolder = KELVANE_TEST_DRIVER_DIR;
const std::string kFixtureFolder = KELVANE_TEST_SCANNER_DRIVER_DIR;
// Both folders hold files of the same names, with the newer version once in the fixture folder and
// once in the default one. That lets the tests check both outcomes when two passes find the same
// driver.
const std::string kBuildSample = kDefaultFolder + "/keldrv_sampledrv.so";        // version 1.2.3.4
const std::string kNewerSample = kFixtureFolder + "/keldrv_sampledrv.so";        // version 9.0.0.0
const std::string kBuildVirtual = kDefaultFolder + "/keldrv_virtualscanner.so";  // version 1.0.0.0
const std::string kOlderVirtual = kFixtureFolder + "/keldrv_virtualscanner.so";  // version 0.5.0.0

// The record starts zeroed and each copy stops one byte short of its field, so the texts stay
// terminated; a longer text is cut.
KELDRIVERINFO Record(const std::string& path, const std::string& model, const std::string& name) {
    KELDRIVERINFO record{};
    std::strncpy(record.fullPath, path.c_str(), sizeof record.fullPath - 1);
    std::strncpy(record.modelName, model.c_str(), sizeof record.modelName - 1);
    std::strncpy(record.drvName, name.c_str(), sizeof record.drvName - 1);
    return record;
}

// What a native selection builds and iterates.
struct Pass {
    // The paths that the build calls hand out, one per call. They are separate from the entries,
    // so a test has to keep the two consistent by itself.
    std::vector<std::string> built;
    // What the iteration returns, in this order; several records may name the same file, one for
    // each model.
    std::vector<KELDRIVERINFO> entries;
    std::optional<int32_t> count = std::nullopt;  // the init answer; none: the number of built drivers
    std::vector<std::string> leftOut = {};        // paths the selection could not hold
};

// Programs the fake with selections by kind and folder, and logs every call in order.
class ScriptedNative {
public:
    // The actions capture this object, so it must stay in place and outlive the calls made on the
    // fake.
    explicit ScriptedNative(NiceMock<FakeKelDflt>& fake) {
        ON_CALL(fake, KelDriverDirGet(_, _)).WillByDefault([this](char* text, int32_t) -> int32_t {
            std::strcpy(text, own.value_or("").c_str());
            // The answer code separates a setting that is absent from one that is empty, since
            // both give an empty text.
            return own ? KEL_DRIVER_DIR_OWN : KEL_DRIVER_DIR_ENVIRONMENT;
        });
        ON_CALL(fake, KelDriverDirSet(_)).WillByDefault([this](const char* directory) {
            // A null pointer removes the setting, while an empty string is stored as a setting of
            // its own. The log keeps them apart as "set none" and "set ''".
            log.push_back(directory == nullptr ? "set none" : "set '" + std::string(directory) + "'");
            own = directory == nullptr ? std::nullopt : std::optional<std::string>(directory);
            return 0;
        });
        ON_CALL(fake, KelDriverDirGetDefault(_, _)).WillByDefault([](char* text, int32_t) {
            std::strcpy(text, kDefaultFolder.c_str());
            return 0;
        });
        ON_CALL(fake, KelSelectionInit(_, _, _))
            .WillByDefault([this](intptr_t* selection, int32_t type, const char* dir) {
                // The logged line is also the key into passes: without a folder it reads "init 0",
                // with one "init 1 " followed by the folder.
                return Init(selection, "init " + std::to_string(type) + (dir != nullptr ? " " + std::string(dir) : ""));
            });
        ON_CALL(fake, KelSelectionConnectedInit(_, _)).WillByDefault([this](intptr_t* selection, uint32_t type) {
            return Init(selection, "connected init " + std::to_string(type));
        });
        // One action serves available and connected selections alike, because the state is found
        // through the handle.
        const auto build = [this](intptr_t* selection, char* path, int32_t size) -> int32_t {
            Active& active = m_Active.at(*selection);
            // A buffer size other than 260 is answered as if nothing were left to build, so a list
            // that passed another size would come out without progress reports and fail the tests.
            if (size != 260 || active.built >= active.pass.built.size()) return KEL_ERR_NOTFOUND;
            std::strcpy(path, active.pass.built[active.built++].c_str());
            return 0;
        };
        ON_CALL(fake, KelSelectionBuild(_, _, _)).WillByDefault(build);
        // Indexes run from 0 until KEL_ERR_NOTFOUND ends the walk. The answer is the full length
        // of the path even if the copy was cut, so a caller can ask with size 0 first and then
        // provide enough room.
        ON_CALL(fake, KelSelectionLeftOut(_, _, _, _))
            .WillByDefault([this](const intptr_t* selection, int32_t index, char* path, int32_t size) -> int32_t {
                const std::vector<std::string>& leftOut = m_Active.at(*selection).pass.leftOut;
                if (index < 0 || static_cast<size_t>(index) >= leftOut.size()) return KEL_ERR_NOTFOUND;
                const std::string& text = leftOut[static_cast<size_t>(index)];
                if (size > 0) std::snprintf(path, static_cast<size_t>(size), "%s", text.c_str());
                return static_cast<int32_t>(text.size());
            });
        ON_CALL(fake, KelSelectionConnectedBuild(_, _, _)).WillByDefault(build);
        // The iteration gets the same handle value as its selection, so "iteration done 3" and
        // "done 3" in the log belong together. Reading starts again at the first entry.
        const auto first = [this](const intptr_t* selection, intptr_t* iteration, KELDRIVERINFO* record) {
            *iteration = *selection;
            m_Active.at(*iteration).read = 0;
            return Next(*iteration, record);
        };
        ON_CALL(fake, KelSelectionIterateInit(_, _, _)).WillByDefault(first);
        ON_CALL(fake, KelSelectionIterateConnectedInit(_, _, _)).WillByDefault(first);
        const auto next = [this](intptr_t* iteration, KELDRIVERINFO* record) { return Next(*iteration, record); };
        ON_CALL(fake, KelSelectionIterateNext(_, _)).WillByDefault(next);
        ON_CALL(fake, KelSelectionIterateConnectedNext(_, _)).WillByDefault(next);
        // Logs the handle before it is zeroed. The state in m_Active is kept, which does no harm
        // since handle values are not used twice.
        const auto done = [this](const char* what) {
            return [this, what](intptr_t* handle) {
                log.push_back(std::string(what) + " " + std::to_string(*handle));
                *handle = 0;
            };
        };
        ON_CALL(fake, KelSelectionDone(_)).WillByDefault(done("done"));
        ON_CALL(fake, KelSelectionConnectedDone(_)).WillByDefault(done("done"));
        ON_CALL(fake, KelSelectionIterateDone(_)).WillByDefault(done("iteration done"));
        ON_CALL(fake, KelSelectionIterateConnectedDone(_)).WillByDefault(done("iteration done"));
    }

    // An init whose line has no entry here is answered with an empty selection.
    std::map<std::string, Pass> passes;  // by the log line of its init
    // No value means that nothing was set; an empty string is a setting that stands for the
    // default folder.
    std::optional<std::string> own;      // the library's own setting
    // The exact order of inits, releases and changes of the setting. Build and iteration steps are
    // not logged.
    std::vector<std::string> log;

private:
    struct Active {
        Pass pass;
        size_t built = 0;
        size_t read = 0;
    };

    // A handle is given out even if the scripted count is negative, so the code under test has
    // something to release after a failed count too.
    int32_t Init(intptr_t* selection, const std::string& line) {
        log.push_back(line);
        const Pass pass = passes.count(line) != 0 ? passes.at(line) : Pass{};
        *selection = ++m_Last;
        m_Active[*selection] = Active{pass};
        // A scripted count overrides the real number, which lets a test announce more or fewer
        // drivers than the build calls deliver.
        return pass.count.value_or(static_cast<int32_t>(pass.built.size()));
    }

    int32_t Next(intptr_t iteration, KELDRIVERINFO* record) {
        Active& active = m_Active.at(iteration);
        if (active.read >= active.pass.entries.size()) return KEL_ERR_NOTFOUND;
        *record = active.pass.entries[active.read++];
        return 0;
    }

    // Raised before use, so the first handle is 1 and 0 stays free to mean none. The numbers in
    // the log thus tell which init a release belongs to.
    intptr_t m_Last = 0;
    std::map<intptr_t, Active> m_Active;
};

// A plain copy of what a list entry reports, so whole lists can be compared by value, models and
// their order included.
struct Described {
    std::string name;
    std::string path;
    std::vector<std::string> models;
    friend bool operator==(const Described&, const Described&) = default;
    // Used by the test framework to print a mismatch. The models are not printed, so two entries
    // that look equal in a failure message may differ there.
    friend std::ostream& operator<<(std::ostream& out, const Described& d) { return out << d.name << " " << d.path; }
};

std::vector<Described> Describe(const std::vector<std::unique_ptr<IVarnDriverInformation>>& list) {
    std::vector<Described> described;
    for (const auto& information : list)
        described.push_back({information->Name(), information->FullPath(), information->SupportedModels()});
    return described;
}

struct Report {
    std::string path;
    int32_t percent;
    friend bool operator==(const Report&, const Report&) = default;
};

class ScannersListTest : public ::testing::Test {
protected:
    // Records every report; answers false at report number `cancelAt` (1-based, 0 never).
    RefreshDriver Recorder(size_t cancelAt = 0) {
        return [this, cancelAt](const std::string& path, int32_t percent) {
            reports.push_back({path, percent});
            // The report is stored before the comparison, so the size is already its 1-based
            // number and can never equal 0.
            return reports.size() != cancelAt;
        };
    }

    NiceMock<FakeKelDflt> fake;
    // Declared after the fake because it programs the fake on construction; the other order would
    // use a fake that does not exist yet.
    ScriptedNative native{fake};
    std::vector<Report> reports;
};

TEST_F(ScannersListTest, AtTheDefaultFolderOnePassOverItIsMade) {
    // The fake has no setting of its own here, so the default folder applies and the same scripted
    // selection serves the count and the pass.
    native.passes["init 0"] = {{kBuildSample}, {Record(kBuildSample, "Sample Model A", "sampledrv")}};
    AvailableScannersList list(Recorder());
    EXPECT_EQ(Describe(list.GetScannerDrivers()),
              (std::vector<Described>{{"sampledrv", kBuildSample, {"Sample Model A"}}}));
    // The count, then the pass; nothing changes the setting.
    EXPECT_EQ(native.log, (std::vector<std::string>{"init 0", "done 1", "init 0", "iteration done 2", "done 2"}));
    // With a count of 1 the first driver is reported at 0 percent. The closing report has an empty
    // path and 100 percent.
    EXPECT_EQ(reports, (std::vector<Report>{{kBuildSample, 0}, {"", 100}}));
}

// With a folder set, both folders are counted first and then passed in the same order, the set one
// before the default one.
TEST_F(ScannersListTest, AnotherFolderIsPassedFirstAndTheSettingIsGivenBack) {
    native.own = kFixtureFolder;
    native.passes["init 1 " + kFixtureFolder] = {{kNewerSample}, {Record(kNewerSample, "Sample Model Z", "sampledrv")}};
    native.passes["init 0"] = {{kBuildSample}, {Record(kBuildSample, "Sample Model A", "sampledrv")}};
    AvailableScannersList list(Recorder());
    // The newer file of the first pass stays; the older one's model is not recorded.
    EXPECT_EQ(Describe(list.GetScannerDrivers()),
              (std::vector<Described>{{"sampledrv", kNewerSample, {"Sample Model Z"}}}));
    // Handles 1 and 2 belong to the count, 3 and 4 to the passes. The setting is emptied before
    // each "init 0" and put back after that selection is released, so it is restored twice.
    EXPECT_EQ(native.log,
              (std::vector<std::string>{"init 1 " + kFixtureFolder, "done 1", "set ''", "init 0", "done 2",
                                        "set '" + kFixtureFolder + "'",  // the count
                                        "init 1 " + kFixtureFolder, "iteration done 3", "done 3", "set ''", "init 0",
                                        "iteration done 4", "done 4", "set '" + kFixtureFolder + "'"}));
    EXPECT_EQ(native.own, kFixtureFolder);
    // The percentages run over both folders together: 1 + 1 drivers give 0 for the first and 50
    // for the second.
    EXPECT_EQ(reports, (std::vector<Report>{{kNewerSample, 0}, {kBuildSample, 50}, {"", 100}}));
}

TEST_F(ScannersListTest, ANewerFileOfTheSecondPassReplacesTheFirstAndKeepsItsPlace) {
    const Testing::TempFolder folder;
    // A text file under a driver's name has no version to read. It must not displace the versioned
    // file that the first pass found.
    const std::filesystem::path unversioned = folder / "keldrv_sampledrv.so";  // a file without a record
    std::ofstream(unversioned) << "no module";
    native.own = kFixtureFolder;
    native.passes["init 1 " + kFixtureFolder] = {
        {kOlderVirtual, kNewerSample},
        {Record(kOlderVirtual, "Old Virtual Model", "virtualscanner"), Record(kNewerSample, "Z", "sampledrv")}};
    native.passes["init 0"] = {
        {kBuildVirtual},
        {Record(kBuildVirtual, "VS-300", "virtualscanner"), Record(kBuildVirtual, "VS-600", "virtualscanner"),
         Record(unversioned.string(), "unversioned", "sampledrv")}};
    AvailableScannersList list;
    // "Old Virtual Model" is gone, because a replaced file takes its models with it; both models
    // of the new file are collected.
    EXPECT_EQ(Describe(list.GetScannerDrivers()),
              (std::vector<Described>{{"virtualscanner", kBuildVirtual, {"VS-300", "VS-600"}},
                                      {"sampledrv", kNewerSample, {"Z"}}}));
}

TEST_F(ScannersListTest, EntriesOfOneFileMergeTheirModelsOnceInOrder) {
    // The second "A" is dropped as a duplicate, while "a" is kept because model names are compared
    // with case.
    native.passes["init 0"] = {{kBuildSample},
                               {Record(kBuildSample, "A", "sampledrv"), Record(kBuildSample, "A", "sampledrv"),
                                Record(kBuildSample, "B", "sampledrv"), Record(kBuildSample, "a", "sampledrv")}};
    AvailableScannersList list;
    EXPECT_EQ(Describe(list.GetScannerDrivers()),
              (std::vector<Described>{{"sampledrv", kBuildSample, {"A", "B", "a"}}}));
}

// The loader loads keldrv_SampleDrv.so and keldrv_sampledrv.so as two drivers: names that differ only
// in case are listed apart, each with its own file and models (the newer file does not replace the
// other).
TEST_F(ScannersListTest, DriverNamesThatDifferOnlyInCaseAreTwoDrivers) {
    // The third record returns to the first driver after another one came between, so models are
    // matched by driver and not by neighbouring records.
    native.passes["init 0"] = {{kBuildSample, kNewerSample},
                               {Record(kBuildSample, "A", "sampledrv"), Record(kNewerSample, "Z", "SampleDrv"),
                                Record(kBuildSample, "B", "sampledrv")}};
    AvailableScannersList list;
    EXPECT_EQ(Describe(list.GetScannerDrivers()),
              (std::vector<Described>{{"sampledrv", kBuildSample, {"A", "B"}}, {"SampleDrv", kNewerSample, {"Z"}}}));
}

// The count is 4 + 1 = 5 drivers, so the steps are 20 percent and the third report, at 40, is the
// one that cancels.
TEST_F(ScannersListTest, ACancelAtTheThirdDriverStopsBuildingKeepsWhatWasBuiltAndGivesTheSettingBack) {
    native.own = kFixtureFolder;
    const Testing::TempFolder folder;
    std::vector<std::string> files;
    for (const char* name : {"keldrv_a.so", "keldrv_b.so", "keldrv_c.so", "keldrv_e.so"}) {
        files.push_back((folder / name).string());
        std::ofstream(files.back()) << "no module";
    }
    std::vector<KELDRIVERINFO> built;
    // Three records for four files: a driver is reported after it was built, so the third is
    // already in the selection when its report cancels. The fake does not work this out, hence the
    // shorter list.
    for (size_t i = 0; i < 3; ++i) built.push_back(Record(files[i], "M", std::string(1, static_cast<char>('a' + i))));
    native.passes["init 1 " + kFixtureFolder] = {files, built};
    native.passes["init 0"] = {{kBuildSample}, {Record(kBuildSample, "Sample Model A", "sampledrv")}};
    const ScopedTraceCapture trace("Kelvane.NativeDriver");

    AvailableScannersList list(Recorder(3));
    const auto drivers = list.GetScannerDrivers();
    // The selection holds what it built up to the cancel; no second pass, no 100 % report.
    EXPECT_EQ(drivers.size(), 3u);
    EXPECT_EQ(reports, (std::vector<Report>{{files[0], 0}, {files[1], 20}, {files[2], 40}}));
    // The count selects over the default folder once. A second "init 0" would mean that the pass
    // went on after the cancel.
    EXPECT_EQ(std::count(native.log.begin(), native.log.end(), "init 0"), 1);  // the count only
    // Even a cancelled pass iterates what it has, and it ends the iteration before it releases the
    // selection.
    EXPECT_EQ(native.log[native.log.size() - 2], "iteration done 3");
    EXPECT_EQ(native.log.back(), "done 3");
    EXPECT_EQ(native.own, kFixtureFolder);
    ASSERT_EQ(trace.Entries().size(), 1u);
    EXPECT_EQ(trace.Entries()[0].text, "Refreshing of the scanner list was canceled.");
}

// A driver that a selection left out because its path is too long is named in the trace, for
// either list kind.
TEST_F(ScannersListTest, ADriverLeftOutForItsLongPathIsTraced) {
    // The path is 1 + 300 + 15 = 316 bytes long, well over the 259 that fit into a 260-byte buffer
    // beside the terminator.
    const std::string deep = "/" + std::string(300, 'd') + "/keldrv_deep.so";
    const Pass pass{{kBuildSample}, {Record(kBuildSample, "A", "sampledrv")}, std::nullopt, {deep}};
    native.passes["init 0"] = pass;
    // The connected list asks with its own init line, so the same pass is scripted under both
    // keys.
    native.passes["connected init 65535"] = pass;
    const ScopedTraceCapture trace("Kelvane.NativeDriver");
    AvailableScannersList available;
    EXPECT_EQ(available.GetScannerDrivers().size(), 1u);
    ConnectedScannersList connected;
    EXPECT_EQ(connected.GetScannerDrivers().size(), 1u);
    const std::string line =
        "The scanner driver " + deep + " is left out of the list: its path is longer than 259 bytes.";
    // One line for each list. The available list makes its selection twice, once to count and once
    // to build, yet must name the driver a single time.
    ASSERT_EQ(trace.Entries().size(), 2u);
    for (const TraceEntry& entry : trace.Entries()) {
        EXPECT_EQ(entry.level, TraceLevel::Error);
        EXPECT_EQ(entry.text, line);
    }
}

// An exception thrown by the callback must leave neither a selection open nor the library's
// setting changed.
TEST_F(ScannersListTest, AFailingCallbackPassesItsFailureOnAfterReleasingAndGivingTheSettingBack) {
    native.own = kFixtureFolder;
    native.passes["init 1 " + kFixtureFolder] = {{"/d/keldrv_a.so"}, {}};
    native.passes["init 0"] = {{kBuildSample}, {}};
    // Fails in the pass over the default folder, while the setting is changed for it.
    AvailableScannersList list([](const std::string& path, int32_t) -> bool {
        // The first pass reports another path and goes on, so the failure strikes in handle 4,
        // after the setting was emptied.
        if (path == kBuildSample) throw std::runtime_error("window gone");
        return true;
    });
    EXPECT_THROW(list.GetScannerDrivers(), std::runtime_error);
    EXPECT_EQ(native.own, kFixtureFolder);
    // Read from the back: "init 0" opened the selection, "done 4" released it, then the folder was
    // set again. No iteration stands between them, since the failure came while drivers were still
    // being built.
    EXPECT_EQ(native.log.back(), "set '" + kFixtureFolder + "'");
    EXPECT_EQ(native.log[native.log.size() - 2], "done 4");
    EXPECT_EQ(native.log[native.log.size() - 3], "init 0");
}

TEST_F(ScannersListTest, NoSettingOfTheLibraryMeansTheFrameworksAndNoneIsTheDefault) {
    native.passes["init 0"] = {{kBuildSample}, {}};
    EXPECT_TRUE(AvailableScannersList::IsDefaultQuentarDir(std::nullopt));
    EXPECT_TRUE(AvailableScannersList::IsDefaultQuentarDir(""));
    // Leaves the folder and returns to it, with a slash at the end, so a plain text comparison
    // would fail. This relies on the build's driver folder being called kelvane-drivers.
    EXPECT_TRUE(AvailableScannersList::IsDefaultQuentarDir(kDefaultFolder + "/../kelvane-drivers/"));
    EXPECT_FALSE(AvailableScannersList::IsDefaultQuentarDir(kFixtureFolder));
    native.own = "";  // the library's own setting: its default folder
    AvailableScannersList list;
    static_cast<void>(list.GetScannerDrivers());
    // The first logged call is the init itself, so an empty setting is taken as the default folder
    // without being changed first.
    EXPECT_EQ(native.log.front(), "init 0");
    EXPECT_EQ(native.own, "");
}

TEST_F(ScannersListTest, NoCallbackGivesTheSameListAsOneThatAlwaysGoesOn) {
    native.passes["init 0"] = {{kBuildSample, kBuildVirtual},
                               {Record(kBuildSample, "A", "sampledrv"), Record(kBuildVirtual, "V", "virtualscanner")}};
    AvailableScannersList silent;
    AvailableScannersList reported(Recorder());
    EXPECT_EQ(Describe(silent.GetScannerDrivers()), Describe(reported.GetScannerDrivers()));
    // The list starts from empty on every refresh.
    EXPECT_EQ(silent.GetScannerDrivers().size(), 2u);
}

// The number that the init announces and the percentages expected for two drivers that are really
// built.
struct CountCase {
    int32_t count;
    std::vector<int32_t> percents;
};

class ProgressTest : public ScannersListTest, public ::testing::WithParamInterface<CountCase> {};

// A count of 4 gives 0 and 25, a count of 2 gives 0 and 50. With 0 or a negative count the second
// driver is reported at 100 at once, without a division by zero or a value out of range; the
// closing 100 follows in each case.
TEST_P(ProgressTest, ReportsWithinZeroToAHundred) {
    // The paths need not exist, because no entries are returned and so no file is examined.
    native.passes["init 0"] = {{"/d/keldrv_a.so", "/d/keldrv_b.so"}, {}, GetParam().count};
    const ScopedTraceCapture trace("Kelvane.NativeDriver");
    AvailableScannersList list(Recorder());
    static_cast<void>(list.GetScannerDrivers());
    std::vector<int32_t> percents;
    for (const Report& report : reports) percents.push_back(report.percent);
    EXPECT_EQ(percents, GetParam().percents);
    EXPECT_EQ(trace.Entries().empty(), GetParam().count >= 0);  // a failed count is traced
}

INSTANTIATE_TEST_SUITE_P(Counts, ProgressTest,
                         ::testing::Values(CountCase{4, {0, 25, 100}}, CountCase{2, {0, 50, 100}},
                                           CountCase{0, {0, 100, 100}}, CountCase{-5, {0, 100, 100}}));

// 65535 has all 16 low bits set, which asks for every type at once. There is no separate count:
// the log shows one init, whose answer also serves the percentages.
TEST_F(ScannersListTest, TheConnectedListSelectsEveryScannerTypeInOnePass) {
    native.passes["connected init 65535"] = {{kBuildVirtual}, {Record(kBuildVirtual, "VS-300", "virtualscanner")}};
    ConnectedScannersList list(Recorder());
    const auto drivers = list.GetScannerDrivers();
    EXPECT_EQ(Describe(drivers), (std::vector<Described>{{"virtualscanner", kBuildVirtual, {"VS-300"}}}));
    EXPECT_EQ(native.log, (std::vector<std::string>{"connected init 65535", "iteration done 1", "done 1"}));
    EXPECT_EQ(reports, (std::vector<Report>{{kBuildVirtual, 0}, {"", 100}}));
    EXPECT_EQ(drivers[0]->DriverType(), DriverType::Standard);
    EXPECT_TRUE(drivers[0]->IsNativeDriver());
    // The version comes from the driver file itself; the scripted record carries none.
    EXPECT_EQ(drivers[0]->DriverVersion(), Version(1, 0, 0, 0));
}

// The very first report cancels, so the second driver is not reported and no closing 100 percent
// follows. The iteration is still opened and ended before the release, although it yields nothing.
TEST_F(ScannersListTest, ACancelledConnectedListReleasesItsSelection) {
    native.passes["connected init 65535"] = {{kBuildVirtual, kBuildSample}, {}};
    ConnectedScannersList list(Recorder(1));
    EXPECT_TRUE(list.GetScannerDrivers().empty());
    EXPECT_EQ(native.log, (std::vector<std::string>{"connected init 65535", "iteration done 1", "done 1"}));
    EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
}  // namespace Kelvane::Drivers
