// The virtual scanner module as a whole: the models and version its file describes without being
// run, its level and driver strings, and the model that the configuration store chooses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "virtualscanner/ScannerFixture.h"

namespace {

using ::testing::ElementsAre;

class VirtualScannerTest : public virtualscanner::ScannerTest {};

// Uses no fixture, because the information is read from the module file by its path and no driver
// has to be loaded.
TEST(VirtualScannerFile, DescribesItsModelsWithTheirMarkersAndItsVersion) {
    const std::string path = virtualscanner::ModulePath();
    std::vector<std::string> models;
    // The number of models is not asked for beforehand: the index rises until the file answers
    // "not found", and any other code ends the loop as a failure.
    for (int32_t index = 0;; ++index) {
        char description[255] = {};
        int32_t versionMS = 0, versionLS = 0;
        const int32_t code = KelDrvGetInfo(path.c_str(), 0, 0, description, sizeof description, index, &versionMS,
                                           &versionLS, nullptr, nullptr, 0);
        if (code != 0) {
            EXPECT_EQ(code, KEL_ERR_NOTFOUND);
            break;
        }
        EXPECT_EQ(versionMS, 1 << 16);  // 1.0
        EXPECT_EQ(versionLS, 0);        // .0.0
        models.emplace_back(description);
    }
    // The order is that of the model numbers. The leading marker characters exist just in these
    // descriptions; the Model tag lists the same names without them.
    EXPECT_THAT(models, ElementsAre("VS-300 Simplex Sheetfed", "+VS-600 Duplex Sheetfed", "|VS-1200 Duplex Production",
                                    "~VS-F1 Flatbed"));
}

TEST_F(VirtualScannerTest, AnswersItsLevelAndStrings) {
    int32_t level = 0;
    EXPECT_EQ(KelDrvGetLevel(Scanner(), &level), 0);
    EXPECT_EQ(level, 1);

    // The second and third strings depend on the model, so one is chosen explicitly instead of
    // relying on the default.
    ASSERT_EQ(SetText(VS_TAG_MODEL, "VS-600 Duplex Sheetfed"), 0);
    const struct {
        int32_t id;
        const char* text;
    } strings[] = {{1, "Kelvane Virtual Scanner"}, {2, "Sheet feeder, duplex; flatbed"}, {3, "VS-600 Duplex Sheetfed"}};
    for (const auto& expected : strings) {
        char text[KEL_DRV_STRING_SIZE] = {};
        EXPECT_EQ(KelDrvGetString(Scanner(), expected.id, text), 0);
        EXPECT_STREQ(text, expected.text);
    }
    char text[KEL_DRV_STRING_SIZE] = {};
    // 4 is the first id past the known strings.
    EXPECT_EQ(KelDrvGetString(Scanner(), 4, text), KEL_PACKED(KEL_ERR_NOTFOUND));
}

TEST_F(VirtualScannerTest, InitialisationTakesTheModelOfTheConfigurationStore) {
    ASSERT_EQ(KelEnvPut(0, "virtualscanner", "Model", "VS-1200 Duplex Production"), 0);
    // The store is read while a driver initialises, so a changed entry needs a new load to take
    // effect.
    LoadScanner();
    EXPECT_EQ(Text(VS_TAG_MODEL), "VS-1200 Duplex Production");
    EXPECT_EQ(Long(VS_TAG_MODEL_NUMBER), 2);
    EXPECT_EQ(Choices(VS_TAG_X_RESOLUTION).back(), 1200);

    // An unknown name does not make the load fail.
    ASSERT_EQ(KelEnvPut(0, "virtualscanner", "Model", "VS-9000"), 0);  // not one of ours: the first model
    LoadScanner();
    EXPECT_EQ(Text(VS_TAG_MODEL), "VS-300 Simplex Sheetfed");
}

TEST_F(VirtualScannerTest, DriversOfOneModuleKeepTheirOwnScanners) {
    // Gets one sheet and an open cover, while the fixture's scanner gets two sheets. State shared
    // within the module would carry the open cover over into the scan below, which has to deliver
    // both pages.
    keldflt::LoadedDriver other("virtualscanner");
    ASSERT_EQ(other.Code(), 0);
    ASSERT_EQ(KelTagSetLong(other.Get(), VS_TAG_SHEET_COUNT, 0, 1), 0);
    ASSERT_EQ(KelTagSetLong(other.Get(), VS_TAG_COVER_OPEN, 0, 1), 0);
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 2), 0);
    EXPECT_EQ(ScanBatch().pages.size(), 2u);
}

}  // namespace
