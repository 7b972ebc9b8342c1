// The exported entries: bad handles and arguments, error texts, driver information, memory, the
// configuration store and the area-dialog callback.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "ErrorTexts.h"
#include "RuntimeTestSupport.h"
#include <kelsdk/kel_driver_sdk.h>
#include <kelplatform/TextConversion.h>

namespace {

using keldflt::LoadedDriver;
using keldflt::ScopedEnv;

// Calls the library's entries directly and compares the codes they return and the buffers they
// write. Most tests that need a driver load this entry by its address, so no module file is
// involved and messages get the library's default handling. Buffers are filled with marker values
// before a call, which shows both what was written and what was left alone. Tests that depend on
// the environment or on files set them up for one test and put them back afterwards.
int32_t PlainEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

// The entry of a forged record: the library must never call it.
int32_t ForgedEntry(intptr_t, int32_t, intptr_t, intptr_t) {
    ADD_FAILURE() << "the entry of a forged record was called";
    return 0;
}

// A bad handle has to be refused before the callback is used, so the call itself is the failure
// and the returned 0 carries no meaning. NeverCalledLoad does the same for restoring.
int32_t NeverCalledSave(const char*, const char*, const char*, intptr_t) {
    ADD_FAILURE() << "a save callback was called for a bad handle";
    return 0;
}

int32_t NeverCalledLoad(const char*, const char*, const char*, char*, int32_t, intptr_t) {
    ADD_FAILURE() << "a load callback was called for a bad handle";
    return 0;
}

// Three kinds of record that are not a live driver: all fields empty, an entry with a made-up data
// pointer, and a copy of a record whose driver has since been unloaded.
enum class BadRecord { Zeroed, Forged, Stale };

// Runs its test once for each kind of record. Only m_Bad differs between the runs; m_Good is a
// live driver, needed so that KelDrvLink can be given the bad record on either side.
class BadHandleTest : public ::testing::TestWithParam<BadRecord> {
protected:
    void SetUp() override {
        ASSERT_EQ(m_Good.Code(), 0);
        switch (GetParam()) {
            // Nothing to do, because the initialiser of m_Bad has already zeroed it.
            case BadRecord::Zeroed: break;
            case BadRecord::Forged:
                // The data pointer leads nowhere, so an entry that followed it before checking the
                // record would probably crash, and one that called through the record would reach
                // ForgedEntry and fail the test.
                m_Bad = KelDrvHandle{&ForgedEntry, nullptr, reinterpret_cast<void*>(uintptr_t{0xDEADBEEF}), nullptr};
                break;
            case BadRecord::Stale: {
                KelDrvHandle block{};
                ASSERT_EQ(KelDrvLoad(0, reinterpret_cast<const void*>(&PlainEntry), &block, 1), 0);
                // Copied before the unload, so m_Bad keeps the field values that the record had
                // while its driver was live. A copy taken afterwards would not test a stale
                // record.
                m_Bad = block;
                KelDrvUnload(&block);
                break;
            }
        }
    }

    KelDrvHandle m_Bad{};
    LoadedDriver m_Good{&PlainEntry};
};

TEST_P(BadHandleTest, EveryEntryAnswersBadHandleAndWritesNothing) {
    const KelDrvHandle* bad = &m_Bad;
    const auto drv = reinterpret_cast<intptr_t>(bad);
    // The -7 here and in value, like the text below, are markers: they are compared after the
    // calls to prove that a refused call wrote nothing to its out arguments.
    int32_t level = -7;
    intptr_t value = -7;
    const KelTagDeclaration declaration{1, KELTAG_LONG, 0, "Tag", 0, nullptr};
    char text[16] = "unchanged";
    uint8_t pixel[4] = {};
    KelPaintSurface surface{pixel, 1, 1, 4};
    const int32_t rect[4] = {};
    // The calls are kept as lambdas so that one loop can check them all. They capture by
    // reference, so the markers they might write to are the ones compared below.
    const std::function<int32_t()> calls[] = {
        [&] { return KelDrvSend(bad, KEL_DRV_START_DATA, 0, 0); },
        [&] { return KelDrvInitialize(bad, "name", 0); },
        [&] { return KelDrvLink(bad, m_Good.Get()); },
        [&] { return KelDrvLink(m_Good.Get(), bad); },
        [&] { return KelDrvGetLevel(bad, &level); },
        [&] { return KelDrvConfigure(bad, 0); },
        [&] { return KelTagSetLong(bad, 1, 0, 5); },
        [&] { return KelTagGetLong(bad, 1, 0, &value); },
        [&] { return KelChoiceGetCount(bad, 1, &level); },
        [&] { return KelAreaDialogSetCallback(bad, nullptr, 0); },
        [&] { return KelDrvGetError(nullptr, bad, KEL_DETAIL_QUERY(1), text, sizeof text); },
        [&] { return KelDrvDefaultProc(drv, KEL_DRV_START_DATA, 0, 0); },
        [&] { return KelDrvSendNext(drv, KEL_DRV_START_DATA, 0, 0); },
        [&] { return KelDrvDeclareTag(drv, &declaration); },
        [&] { return KelDrvSetErrorDescription(drv, 1, "text"); },
        [&] { return KelDrvSetPrivate(drv, &value); },
        [&] { return KelTagSaveFileEx(bad, &NeverCalledSave, 0); },
        [&] { return KelTagRestoreFileEx(bad, &NeverCalledLoad, 0); },
        [&] { return KelDrvGetDepth(drv); },
        [&] { return KelDrvSetChoiceTree(drv, nullptr, 0); },
        [&] { return KelDrvPaintArea(drv, &surface, rect, rect); },
    };
    // The index in the failure message counts from 0 and follows the order of the list, so a new
    // call is best added at the end.
    for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](), KEL_ERR_HANDLE) << "call " << i;
    EXPECT_EQ(level, -7);
    EXPECT_EQ(value, -7);
    EXPECT_STREQ(text, "unchanged");
    // These entries return a pointer or a handle instead of an error code, so a bad handle shows
    // as null or 0.
    EXPECT_EQ(KelDrvGetPrivate(drv), nullptr);
    EXPECT_EQ(KelDrvGetParent(drv), 0);
    EXPECT_EQ(KelDrvGetRoot(drv), 0);
    EXPECT_EQ(KelDrvDnChoiceSize(m_Bad.hData), nullptr);
    EXPECT_EQ(KelDrvDhChoiceList(m_Bad.hData), nullptr);

    // Unloading returns nothing, so the record is compared byte by byte to see that a refused
    // unload did not clear or change it. The test's own copy is taken first for that reason.
    const KelDrvHandle before = m_Bad;
    KelDrvUnload(&m_Bad);  // ignored
    EXPECT_EQ(std::memcmp(&before, &m_Bad, sizeof before), 0);
}

INSTANTIATE_TEST_SUITE_P(Records, BadHandleTest,
                         ::testing::Values(BadRecord::Zeroed, BadRecord::Forged, BadRecord::Stale));

// Null is tested apart from the parameterised records because there is no record to build or to
// compare afterwards.
TEST(NullHandleTest, IsABadHandleAndUnloadIgnoresIt) {
    EXPECT_EQ(KelDrvSend(nullptr, KEL_DRV_INIT, 0, 0), KEL_ERR_HANDLE);
    EXPECT_EQ(KelDrvDefaultProc(0, KEL_DRV_INIT, 0, 0), KEL_ERR_HANDLE);
    KelDrvUnload(nullptr);
}

TEST(OutPointerTest, NullOutPointersAreRefused) {
    LoadedDriver driver(&PlainEntry);
    ASSERT_EQ(driver.Code(), 0);
    const KelDrvHandle* drv = driver.Get();
    // The initialisers run in order, each making its call at once, so the index reported below
    // counts the rows from 0. The driver is live and PlainEntry declares no tags itself, yet
    // KEL_ERR_PARAM is expected for the tag calls too: the missing pointer decides the answer, not
    // the missing tag.
    const int32_t answers[] = {
        KelDrvGetLevel(drv, nullptr),
        KelDrvPageLoaded(drv, 0, nullptr),
        KelDrvGetString(drv, 1, nullptr),
        KelTagGetType(drv, 0, nullptr),
        KelTagGetLength(drv, 0, nullptr),
        KelTagGetLong(drv, 0, 0, nullptr),
        KelTagGetRational(drv, 1, 0, nullptr),
        KelTagGetAscii(drv, 1, 4, nullptr),
        KelTagSetAscii(drv, 1, nullptr),
        KelTagSetRational(drv, 1, 0, nullptr),
        KelChoiceGetCount(drv, 1, nullptr),
        KelChoiceGetAscii(drv, 1, 0, nullptr, 4),
        KelDrvGetError(nullptr, drv, KEL_ERR_JAM, nullptr, 16),
        KelDrvGetErrorUnicode(nullptr, drv, KEL_ERR_JAM, nullptr, 16),
        KelDrvDeclareTag(driver.Drv(), nullptr),
    };
    for (size_t i = 0; i < std::size(answers); ++i) EXPECT_EQ(answers[i], KEL_ERR_PARAM) << "call " << i;
}

// ---- Error texts ----------------------------------------------------------------------------

TEST(ErrorTextTest, TheUnicodeMessageIsCutToTheBufferAndTerminated) {
    const std::u16string full = kelplatform::ToUtf16(keldflt::ErrorText(KEL_ERR_JAM));
    // The cut below is only a cut if the full text is longer than the 4 units that fit, so a
    // shorter message has to stop the test.
    ASSERT_GT(full.size(), 4u);
    std::array<char16_t, 8> text;
    text.fill(u'#');
    // The size counts char16_t units and includes the terminator: 5 leaves room for 4 units of
    // text in indexes 0 to 3 and the terminator in index 4.
    EXPECT_EQ(KelDrvGetErrorUnicode(nullptr, nullptr, KEL_ERR_JAM, text.data(), 5), 0);
    EXPECT_EQ(std::u16string(text.data()), full.substr(0, 4));
    EXPECT_EQ(text[5], u'#');  // nothing past the given size
    // With room for one unit the terminator is all that fits, and the call still succeeds; a size
    // of 0 cannot hold even that and is refused.
    EXPECT_EQ(KelDrvGetErrorUnicode(nullptr, nullptr, KEL_ERR_JAM, text.data(), 1), 0);
    EXPECT_EQ(text[0], u'\0');
    EXPECT_EQ(KelDrvGetErrorUnicode(nullptr, nullptr, KEL_ERR_JAM, text.data(), 0), KEL_ERR_PARAM);
}

TEST(ErrorTextTest, The8BitMessageIsCutToTheBufferAndTerminated) {
    // One byte larger than the size passed below, so that the last byte can show a write past the
    // end.
    char text[6];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(KelDrvGetError(nullptr, nullptr, KEL_ERR_PARAM, text, 5), 0);
    EXPECT_EQ(std::string(text), keldflt::ErrorText(KEL_ERR_PARAM).substr(0, 4));
    EXPECT_EQ(text[5], '#');
    // The size is signed, so a negative value has to be refused and not taken as a very large
    // buffer.
    EXPECT_EQ(KelDrvGetError(nullptr, nullptr, KEL_ERR_PARAM, text, -1), KEL_ERR_PARAM);
}

TEST(ErrorTextTest, APackedCodeWithADriverGivesTheMessageOfItsNumber) {
    LoadedDriver driver(&PlainEntry);
    ASSERT_EQ(driver.Code(), 0);
    // Detail 5 has no description here, and the message must come out the same as for the plain
    // number: the detail part does not disturb the lookup.
    EXPECT_EQ(keldflt::ErrorMessage(driver.Get(), KEL_PACK_ERROR(KEL_ERR_JAM, 5)), keldflt::ErrorText(KEL_ERR_JAM));
}

TEST(ErrorTextTest, ADetailQueryGivesTheDriversDescriptionOrNotFound) {
    LoadedDriver driver(&PlainEntry);
    ASSERT_EQ(driver.Code(), 0);
    ASSERT_EQ(KelDrvSetErrorDescription(driver.Drv(), 9, "The ninth detail"), 0);
    char text[64] = "unchanged";
    EXPECT_EQ(KelDrvGetError(nullptr, driver.Get(), KEL_DETAIL_QUERY(9), text, sizeof text), 0);
    EXPECT_STREQ(text, "The ninth detail");
    // The text is set back to the marker because the successful query overwrote it; otherwise the
    // last check could not tell that the two failing queries left it alone.
    std::strcpy(text, "unchanged");
    EXPECT_EQ(KelDrvGetError(nullptr, driver.Get(), KEL_DETAIL_QUERY(10), text, sizeof text), KEL_ERR_NOTFOUND);
    // Descriptions belong to a driver, so the same detail 9 that was found above is not found
    // without one.
    EXPECT_EQ(KelDrvGetError(nullptr, nullptr, KEL_DETAIL_QUERY(9), text, sizeof text), KEL_ERR_NOTFOUND);
    EXPECT_STREQ(text, "unchanged");
}

// ---- Driver information ---------------------------------------------------------------------

class DriverInfoTest : public ::testing::Test {
protected:
    // The full path of the module file: these tests ask about a file and load no driver first.
    const std::string m_Path = std::string(KELVANE_TEST_DRIVER_DIR) + "/keldrv_sampledrv.so";
};

TEST_F(DriverInfoTest, GivesTheModelsInOrderThenNotFound) {
    const char* expected[] = {"Sample Model A", "+Sample Model B"};
    // The index picks the model. The sample module has two, at 0 and 1, so 2 below is the first
    // index past the end, which is how a caller finds the end of the list.
    for (int32_t index = 0; index < 2; ++index) {
        char description[255] = {};
        EXPECT_EQ(KelDrvGetInfo(m_Path.c_str(), 0, 0, description, sizeof description, index, nullptr, nullptr, nullptr,
                                nullptr, 0),
                  0);
        EXPECT_STREQ(description, expected[index]);
    }
    char description[255] = "unchanged";
    // Given the marker -1 and passed in to show that a model that is not found leaves the version
    // alone as well as the description.
    int32_t versionMS = -1;
    EXPECT_EQ(KelDrvGetInfo(m_Path.c_str(), 0, 0, description, sizeof description, 2, &versionMS, nullptr, nullptr,
                            nullptr, 0),
              KEL_ERR_NOTFOUND);
    EXPECT_STREQ(description, "unchanged");
    EXPECT_EQ(versionMS, -1);
}

TEST_F(DriverInfoTest, GivesTheFileVersionAndTheLibraryVersion) {
    char description[255] = {};
    int32_t versionMS = 0, versionLS = 0;
    char library[KEL_VERSION_TEXT_SIZE] = {}, driver[KEL_VERSION_TEXT_SIZE] = {};
    ASSERT_EQ(KelDrvGetInfo(m_Path.c_str(), 0, 0, description, sizeof description, 0, &versionMS, &versionLS, library,
                            driver, 0),
              0);
    // Each number holds two parts of the version, the first in the upper 16 bits: 1 << 16 | 2 is
    // 65538 and stands for 1.2, and 3 << 16 | 4 is 196612 and stands for 3.4. Together they must
    // agree with the driver text below.
    EXPECT_EQ(versionMS, 1 << 16 | 2);
    EXPECT_EQ(versionLS, 3 << 16 | 4);
    EXPECT_STREQ(driver, "1.2.3.4");
    EXPECT_TRUE(std::regex_match(library, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << library;
}

TEST_F(DriverInfoTest, CutsALongDescriptionToTheBuffer) {
    char description[5];
    std::memset(description, '#', sizeof description);
    // A size of 4 leaves three characters and the terminator, so Sample Model A becomes Sam, and a
    // cut is not an error. The fifth byte lies outside the given size and must keep its marker.
    EXPECT_EQ(KelDrvGetInfo(m_Path.c_str(), 0, 0, description, 4, 0, nullptr, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_STREQ(description, "Sam");
    EXPECT_EQ(description[4], '#');
}

TEST_F(DriverInfoTest, RefusesFilesThatAreNoModules) {
    // A writable array, because mkstemp replaces the X characters in place with the name it
    // created.
    char path[] = "/tmp/kelvane-info-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "plain text\n", 11), 11);
    close(fd);
    char description[255] = {};
    EXPECT_EQ(KelDrvGetInfo(path, 0, 0, description, sizeof description, 0, nullptr, nullptr, nullptr, nullptr, 0),
              KEL_ERR_FBADFMT);
    // Removing the file turns the same path from a file of the wrong format into a missing one,
    // which must give a different code.
    std::filesystem::remove(path);
    EXPECT_EQ(KelDrvGetInfo(path, 0, 0, description, sizeof description, 0, nullptr, nullptr, nullptr, nullptr, 0),
              KEL_ERR_NOTFOUND);
    EXPECT_EQ(KelDrvGetInfo(nullptr, 0, 0, description, sizeof description, 0, nullptr, nullptr, nullptr, nullptr, 0),
              KEL_ERR_PARAM);
    EXPECT_EQ(KelDrvGetInfo(m_Path.c_str(), 0, 0, description, 0, 0, nullptr, nullptr, nullptr, nullptr, 0),
              KEL_ERR_PARAM);
}

// ---- Library, memory, configuration store, area callback ------------------------------------

TEST(LibraryTest, InitIsIdempotent) {
    EXPECT_EQ(KeldfltInit(), 0);
    // The second call must succeed as the first did, so callers need not keep track of whether the
    // library is already initialised.
    EXPECT_EQ(KeldfltInit(), 0);
}

TEST(MemoryTest, BlocksAreZeroedAndAnEmptyOneIsValid) {
    auto* block = static_cast<unsigned char*>(KelMemAllocPtr(64, 1));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + 64, [](unsigned char byte) { return byte == 0; }));
    KelMemFreePtr(block);
    // A size of 0 must still give a pointer that is not null, so that callers can treat null as
    // failure, and that pointer is freed like any other. Freeing null is accepted too.
    void* empty = KelMemAllocPtr(0, 1);
    EXPECT_NE(empty, nullptr);
    KelMemFreePtr(empty);
    KelMemFreePtr(nullptr);
}

// Gives each test its own new folder and points the library's store at a file in it that does not
// exist yet, so no test sees entries written by another or by the user.
class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/kelvane-config-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_Folder = folder;
        m_Config.emplace("KELVANE_CONFIG", (m_Folder + "/keldflt.ini").c_str());
    }
    void TearDown() override { std::filesystem::remove_all(m_Folder); }

    std::string m_Folder;
    // Optional because the path is known only once SetUp has made the folder. Its destructor
    // restores the variable after TearDown has removed the folder.
    std::optional<ScopedEnv> m_Config;
};

TEST_F(ConfigStoreTest, ReadsBackWhatWasWrittenCutToTheBuffer) {
    ASSERT_EQ(KelEnvPut(0, "Scanner", "Driver", "sampledrv"), 0);
    char value[1024] = "unchanged";
    // The return value is the number of characters copied without the terminator: 9 for sampledrv,
    // and 3 when a buffer of 4 cuts it to sam. It does not report the full length of a cut value.
    EXPECT_EQ(KelEnvGet(0, "Scanner", "Driver", value, sizeof value), 9);
    EXPECT_STREQ(value, "sampledrv");
    EXPECT_EQ(KelEnvGet(0, "Scanner", "Driver", value, 4), 3);
    EXPECT_STREQ(value, "sam");
}

TEST_F(ConfigStoreTest, AnEntryNeverWrittenReadsEmpty) {
    char value[16] = "unchanged";
    // An entry that is absent is no error: the length is 0 and the marker text is replaced by an
    // empty string. The refusals in the next test leave the buffer alone instead.
    EXPECT_EQ(KelEnvGet(0, "sampledrv", "Setup", value, sizeof value), 0);
    EXPECT_STREQ(value, "");
}

TEST_F(ConfigStoreTest, RefusesMissingArguments) {
    char value[16] = "unchanged";
    EXPECT_EQ(KelEnvPut(0, nullptr, "Driver", "x"), KEL_ERR_PARAM);
    EXPECT_EQ(KelEnvPut(0, "Scanner", "Driver", nullptr), KEL_ERR_PARAM);
    EXPECT_EQ(KelEnvGet(0, "Scanner", nullptr, value, sizeof value), KEL_ERR_PARAM);
    EXPECT_EQ(KelEnvGet(0, "Scanner", "Driver", value, 0), KEL_ERR_PARAM);
    EXPECT_STREQ(value, "unchanged");
}

TEST_F(ConfigStoreTest, AStoreThatIsADeviceFailsAtOnceAndTheMessageSaysWhy) {
    // Replaces the fixture's path until the end of this test, then restores it. The device never
    // reaches an end of file, so a store that read it to the end would hang the test; it has to be
    // refused by its file type.
    ScopedEnv device("KELVANE_CONFIG", "/dev/zero");
    char value[16] = "unchanged";
    EXPECT_EQ(KelEnvGet(0, "Scanner", "Driver", value, sizeof value), KEL_ERR_GETENV);
    EXPECT_STREQ(value, "unchanged");
    // Asked for straight after the failing call, without a driver: the message must carry the path
    // and cause of that failure besides the fixed text.
    EXPECT_NE(keldflt::ErrorMessage(nullptr, KEL_ERR_GETENV).find("/dev/zero: not a regular file"), std::string::npos);
    EXPECT_EQ(KelEnvPut(0, "Scanner", "Driver", "x"), KEL_ERR_PUTENV);
    EXPECT_NE(keldflt::ErrorMessage(nullptr, KEL_ERR_PUTENV).find("/dev/zero: not a regular file"), std::string::npos);
}

// Serves as an address to store and compare; the test never calls it.
int32_t PaintCallback(int32_t, intptr_t, intptr_t) { return 0; }

TEST(AreaCallbackTest, IsStoredForTheDriverAndClearedWithNull) {
    LoadedDriver driver(&PlainEntry);
    ASSERT_EQ(driver.Code(), 0);
    KelAreaDialogCallback callback = nullptr;
    intptr_t param = 0;
    ASSERT_EQ(KelAreaDialogSetCallback(driver.Get(), &PaintCallback, 77), 0);
    EXPECT_EQ(KelDrvGetAreaDialogCallback(driver.Drv(), &callback, &param), 0);
    EXPECT_EQ(callback, &PaintCallback);
    EXPECT_EQ(param, 77);
    // Passes 77 again with the null callback, so the 0 read back below shows that clearing drops
    // the parameter too, whatever the caller gives.
    ASSERT_EQ(KelAreaDialogSetCallback(driver.Get(), nullptr, 77), 0);
    EXPECT_EQ(KelDrvGetAreaDialogCallback(driver.Drv(), &callback, &param), 0);
    EXPECT_EQ(callback, nullptr);
    EXPECT_EQ(param, 0);
}

}  // namespace
