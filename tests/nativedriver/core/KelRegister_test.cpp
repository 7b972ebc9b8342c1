/*
 * Checks that the driver directory setting and its environment variable agree in both directions:
 * a write through the class shows up in getenv, and a change to the variable shows up in the
 * class. The fixture saves the setting before a test and restores it afterwards, since the
 * environment belongs to the whole process.
 */
#include "core/KelRegister.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace Kelvane {
namespace {

// The setting is the process environment variable that the driver-chain library reads.
class KelRegisterTest : public ::testing::Test {
protected:
    void SetUp() override { m_Original = KelRegister::QuentarDir(); }
    void TearDown() override { KelRegister::SetQuentarDir(m_Original); }

private:
    // No value means that nothing was set; passing that to SetQuentarDir in TearDown removes the
    // variable again.
    std::optional<std::string> m_Original;
};

TEST_F(KelRegisterTest, SettingADirectoryWritesTheEnvironmentVariable) {
    KelRegister::SetQuentarDir("/opt/drivers");
    ASSERT_NE(std::getenv("KELVANE_DRIVER_DIR"), nullptr);
    EXPECT_STREQ(std::getenv("KELVANE_DRIVER_DIR"), "/opt/drivers");
    EXPECT_EQ(KelRegister::QuentarDir(), "/opt/drivers");
}

TEST_F(KelRegisterTest, NoneAndEmptyTextRemoveTheSetting) {
    KelRegister::SetQuentarDir("/opt/drivers");
    KelRegister::SetQuentarDir(std::nullopt);
    EXPECT_EQ(std::getenv("KELVANE_DRIVER_DIR"), nullptr);
    EXPECT_EQ(KelRegister::QuentarDir(), std::nullopt);

    KelRegister::SetQuentarDir("/opt/drivers");
    KelRegister::SetQuentarDir("");
    EXPECT_EQ(std::getenv("KELVANE_DRIVER_DIR"), nullptr);
}

TEST_F(KelRegisterTest, AnEmptyVariableReadsAsNoSetting) {
    ::setenv("KELVANE_DRIVER_DIR", "", 1);
    EXPECT_EQ(KelRegister::QuentarDir(), std::nullopt);
}

}  // namespace
}  // namespace Kelvane
