// What the proxy tests share: a proxy over the recording fake of the native seam, and the block
// addresses of the sub-drivers it opens (they tell which driver a call went to).
#pragma once

#include "core/CommandId.h"
#include "proxy/Proxy.h"
#include "support/FakeKelDflt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace Kelvane::Testing {

class ProxyOverFake : public ::testing::Test {
protected:
    ::testing::NiceMock<FakeKelDflt> native;
    std::unique_ptr<Drivers::Proxy> proxy = std::make_unique<Drivers::Proxy>("scanner");

    // The release at the end is no part of what a test expects.
    void TearDown() override {
        ::testing::Mock::VerifyAndClearExpectations(&native);
        proxy.reset();
    }

    const KelDrvHandle* Root() const { return proxy->GetHandle().Use(); }

    // Opens the sub-driver of `command`'s level and returns the block the proxy handed to its parent.
    const KelDrvHandle* Open(CommandId command) {
        using ::testing::_;
        const KelDrvHandle* block = nullptr;
        EXPECT_CALL(native, KelDrvSend(_, static_cast<int32_t>(command), 0, _))
            .WillOnce([&](const KelDrvHandle*, int32_t, intptr_t, intptr_t param2) {
                block = reinterpret_cast<const KelDrvHandle*>(param2);
                return 0;
            })
            .RetiresOnSaturation();
        switch (command) {
            case CommandId::StartStack: proxy->StartStack(command); break;
            case CommandId::StartPage: proxy->StartPage(command); break;
            default: proxy->StartZone(command); break;
        }
        return block;
    }

    // Opens stack, page and zone; returns the zone's block.
    const KelDrvHandle* OpenZone() {
        Open(CommandId::StartStack);
        Open(CommandId::StartPage);
        return Open(CommandId::StartZone);
    }
};

}  // namespace Kelvane::Testing
