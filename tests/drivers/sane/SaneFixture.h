// The SANE driver under test, loaded through the real driver-chain library from the build's driver
// directory, on SANE's own test backend, with a recording driver linked behind it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "RuntimeTestSupport.h"
#include "virtualscanner/ScannerFixture.h"
#include <sanedriver/sane_driver_tags.h>

namespace sanetest {

using virtualscanner::DeliveredPage;
using virtualscanner::ScanChain;
using virtualscanner::Sink;
using virtualscanner::TempDir;

// The test backend with its defaults: two devices, a 80 x 100 mm grey page at 50 dpi.
inline constexpr const char* kTestConf =
    "number_of_devices 2\nmode Gray\ndepth 8\nhand-scanner false\nthree-pass false\nthree-pass-order RGB\n"
    "resolution_min 1.0\nresolution_max 1200.0\nresolution_quant 1.0\nresolution 50.0\n"
    "test-picture \"Solid black\"\ninvert-endianess false\nread-limit false\nread-limit-size 1\n"
    "read-delay false\nread-delay-duration 1000\nread-status-code \"Default\"\nfuzzy-parameters false\n"
    "ppl-loss 0\nnon-blocking false\nselect-fd false\nenable-test-options false\ngeometry_min 0.0\n"
    "geometry_max 200.0\ngeometry_quant 1.0\ntl_x 0.0\ntl_y 0.0\nbr_x 80.0\nbr_y 100.0\n";

// The SANE configuration folder of the process (SANE reads its name once): the test backend, and
// the backends the test program names in KELVANE_TEST_SANE_BACKENDS beside it.
const std::string& SaneConfigFolder();

class SaneDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        Load();
        ResetDevice();
    }

    // SANE stays initialised for the process and the test backend keeps a device's settings from one
    // opening to the next: every test starts from the configuration's values.
    void ResetDevice() {
        const std::pair<const char*, const char*> defaults[] = {
            {"mode", "Color"}, {"three-pass", "yes"}, {"three-pass-order", "RGB"}, {"three-pass", "no"}, {"mode", "Gray"},
            {"depth", "8"}, {"hand-scanner", "no"}, {"resolution", "50"}, {"source", "Flatbed"},
            {"test-picture", "Solid black"}, {"read-limit", "no"}, {"read-delay", "no"},
            {"read-return-value", "Default"}, {"ppl-loss", "0"}, {"fuzzy-parameters", "no"},
            {"enable-test-options", "no"}, {"tl-x", "0"}, {"tl-y", "0"}, {"br-x", "80"}, {"br-y", "100"}};
        for (const auto& [option, value] : defaults)
            ASSERT_EQ(SetOption(option, value), 0) << option << "; " << Text(SANE_TAG_STATUS);
    }

    // Sets an option by name from its text, as its tag's type reads it.
    int32_t SetOption(const std::string& option, const std::string& text) const {
        const int32_t tag = Tag(option);
        if (tag == 0) return KEL_PACKED(KEL_ERR_BADTAG);
        int32_t type = 0;
        if (KelTagGetType(Scanner(), tag, &type) != 0) return KEL_PACKED(KEL_ERR_BADTAG);
        if (type == KELTAG_ASCII) return KelTagSetAscii(Scanner(), tag, text.c_str());
        if (type == KELTAG_RATIONAL) {
            const RAT rational{std::stoi(text), 1};
            return KelTagSetRational(Scanner(), tag, 0, &rational);
        }
        return KelTagSetLong(Scanner(), tag, 0, text == "yes" ? 1 : text == "no" ? 0 : std::stol(text));
    }

    void Load() {
        m_Scanner.reset();
        m_Scanner.emplace("sane");
        ASSERT_EQ(m_Scanner->Code(), 0);
        ASSERT_EQ(KelDrvInitialize(Scanner(), "sane", 0), 0);
        ASSERT_EQ(KelDrvLink(Scanner(), m_Sink.Get()), 0);
    }

    const KelDrvHandle* Scanner() const { return m_Scanner->Get(); }

    // The tag numbers of the tag list by name.
    std::map<std::string, int32_t> Tags() const {
        std::map<std::string, int32_t> tags;
        int32_t count = 0;
        EXPECT_EQ(KelTagGetLength(Scanner(), 0, &count), 0);
        for (int32_t i = 0; i < count; ++i) {
            intptr_t tag = 0;
            EXPECT_EQ(KelTagGetLong(Scanner(), 0, i, &tag), 0);
            char name[128] = {};
            KelTextBuffer buffer{name, sizeof name};
            EXPECT_EQ(KelDrvSend(Scanner(), KEL_TAG_GET_NAME, tag, reinterpret_cast<intptr_t>(&buffer)), 0);
            tags[name] = static_cast<int32_t>(tag);
        }
        return tags;
    }
    int32_t Tag(const std::string& name) const {
        const auto tags = Tags();
        const auto found = tags.find(name);
        return found == tags.end() ? 0 : found->second;
    }
    int32_t SetText(const std::string& name, const std::string& text) const {
        return KelTagSetAscii(Scanner(), Tag(name), text.c_str());
    }
    int32_t SetLong(const std::string& name, intptr_t value) const { return KelTagSetLong(Scanner(), Tag(name), 0, value); }
    intptr_t Long(const std::string& name) const {
        intptr_t value = -1;
        EXPECT_EQ(KelTagGetLong(Scanner(), Tag(name), 0, &value), 0) << name;
        return value;
    }
    std::string Text(int32_t tag) const {
        char text[512] = {};
        EXPECT_EQ(KelTagGetAscii(Scanner(), tag, sizeof text, text), 0);
        return text;
    }
    std::string Description(int32_t code) const {
        char text[512] = {};
        if (KelDrvGetError(nullptr, Scanner(), KEL_DETAIL_QUERY(KelErrorDetail(code)), text, sizeof text) != 0) return {};
        return text;
    }
    virtualscanner::ScannedBatch Scan(int32_t maxPages = 1000) { return ScanChain(Scanner(), m_Sink, maxPages); }

    TempDir m_Dir;
    keldflt::ScopedEnv m_DriverDir{"KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR};
    keldflt::ScopedEnv m_Config{"KELVANE_CONFIG", m_Dir.File("keldflt.ini").c_str()};
    keldflt::ScopedEnv m_SaneConfig{"SANE_CONFIG_DIR", SaneConfigFolder().c_str()};
    Sink m_Sink;
    std::optional<keldflt::LoadedDriver> m_Scanner;  // unloaded before the sink
};

}  // namespace sanetest
