// The proxy against the real driver-chain library and the real sample module.
#include "proxy/Proxy.h"

#include "binding/KelDflt.h"
#include "core/ChoiceCollection.h"
#include "core/ChoiceItem.h"
#include "core/Exceptions.h"
#include "core/RangeChoiceItem.h"
#include "core/Tag.h"
#include "proxy/NativeDriverInformation.h"
#include "binding/TagMany.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>

namespace Kelvane::Drivers {
namespace {

constexpr TagId kXResolution{0x101};
constexpr TagId kBrightness{0x102};
constexpr TagId kThreshold{0x103};
constexpr TagId kModelName{0x104};
constexpr TagId kGamma{0x105};
constexpr TagId kColorBalance{0x106};
// Not a setting but a switch for tests: writing 1 makes the driver fail on its next message.
constexpr TagId kFailNextMessage{0x7F0};

// Returns the typed values of a tag. If the tag holds another type, the cast gives null, the
// failure is recorded with the tag's text, and an empty list comes back, so the caller's
// comparison fails without a crash.
template <class T>
std::vector<T> ValuesOf(const std::shared_ptr<ITag>& tag) {
    const auto typed = std::dynamic_pointer_cast<Tag<T>>(tag);
    EXPECT_NE(typed, nullptr) << tag->ToString();
    return typed ? typed->TypedValues() : std::vector<T>{};
}

class ProxyRealRuntime : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR, 1);
        KelDflt::Init();
    }

    // Static and separate from the member, so a test can make a second, independent driver next to
    // the first.
    static std::unique_ptr<Proxy> Sample() {
        auto proxy = std::make_unique<Proxy>("sampledrv");
        proxy->Initialize("sampledrv", KelObject{});
        return proxy;
    }

    // Runs anew for each test, so each starts from the sample driver's default values.
    std::unique_ptr<Proxy> proxy = Sample();
};

TEST_F(ProxyRealRuntime, ReadsTagsOfEveryTypeAsTheirFrameworkTags) {
    EXPECT_EQ(ValuesOf<int32_t>(proxy->GetTag(kXResolution)), std::vector<int32_t>{300});
    EXPECT_EQ(ValuesOf<int32_t>(proxy->GetTag(kBrightness)), std::vector<int32_t>{0});
    EXPECT_EQ(ValuesOf<int32_t>(proxy->GetTag(kThreshold)), std::vector<int32_t>{128});
    EXPECT_EQ(ValuesOf<std::string>(proxy->GetTag(kModelName)), std::vector<std::string>{"Sample Model A"});
    // 22/10 stands for a gamma of 2.2 and is compared as a fraction, without floating-point
    // rounding.
    EXPECT_EQ(ValuesOf<Rational>(proxy->GetTag(kGamma)), std::vector<Rational>{Rational(22, 10)});
    // A tag may hold several values; this one has three, returned in order.
    EXPECT_EQ(ValuesOf<int32_t>(proxy->GetTag(kColorBalance)), (std::vector<int32_t>{100, 100, 100}));
    EXPECT_TRUE(proxy->TagExists(kGamma));
    EXPECT_FALSE(proxy->TagExists(TagId(0x7777)));
    EXPECT_THROW(proxy->GetTag(TagId(0x7777)), KelNotSupportedTagException);

    const auto tags = proxy->GetTagList();
    ASSERT_TRUE(tags.has_value());
    // Seven tags, one for each constant at the top, including the switch for failures.
    ASSERT_EQ(tags->size(), 7u);
    EXPECT_EQ(tags->front()->TagId(), kXResolution);
}

TEST_F(ProxyRealRuntime, WritesEveryKindOfTagAndKeepsTheDefaults) {
    proxy->SetTag(TagInt(kXResolution, 600));
    proxy->SetTag(TagMany<int32_t>(kColorBalance, std::vector<int32_t>{90, 91, 92}));
    // Written as int16_t here and as uint8_t below, yet both read back as int32_t: the type comes
    // from the driver's tag and not from the last write.
    proxy->SetTag(TagMany<int16_t>(kBrightness, int16_t{-40}));
    proxy->SetTag(TagMany<uint8_t>(kThreshold, uint8_t{0}));
    proxy->SetTag(TagString(kModelName, std::string("Sample Model B")));
    proxy->SetTag(Tag<Rational>(kGamma, Rational(18, 10)));

    EXPECT_EQ(ValuesOf<int32_t>(proxy->GetTag(kXResolution)), std::vector<int32_t>{600});
    EXPECT_EQ(ValuesOf<int32_t>(proxy->GetTag(kColorBalance)), (std::vector<int32_t>{90, 91, 92}));
    EXPECT_EQ(ValuesOf<int32_t>(proxy->GetTag(kBrightness)), std::vector<int32_t>{-40});
    EXPECT_EQ(ValuesOf<int32_t>(proxy->GetTag(kThreshold)), std::vector<int32_t>{0});
    EXPECT_EQ(ValuesOf<std::string>(proxy->GetTag(kModelName)), std::vector<std::string>{"Sample Model B"});
    EXPECT_EQ(ValuesOf<Rational>(proxy->GetTag(kGamma)), std::vector<Rational>{Rational(18, 10)});
    // The current value is now 600, but the default has to stay at 300, or resetting the tag would
    // have nothing to return to.
    EXPECT_EQ(ValuesOf<int32_t>(proxy->GetDefaultTag(kXResolution)), std::vector<int32_t>{300});

    proxy->TagSetDefault(kXResolution);
    EXPECT_EQ(ValuesOf<int32_t>(proxy->GetTag(kXResolution)), std::vector<int32_t>{300});
}

TEST_F(ProxyRealRuntime, ARefusedWriteRaisesAndChangesNothing) {
    EXPECT_THROW(proxy->SetTag(TagInt(kXResolution, 123)), KelException);  // not in the list
    EXPECT_THROW(proxy->SetTag(TagInt(kBrightness, 500)), KelException);   // above the range
    // Both tags still hold the values they had before the refused writes.
    EXPECT_EQ(ValuesOf<int32_t>(proxy->GetTag(kXResolution)), std::vector<int32_t>{300});
    EXPECT_EQ(ValuesOf<int32_t>(proxy->GetTag(kBrightness)), std::vector<int32_t>{0});
}

TEST_F(ProxyRealRuntime, SavesRestoresAndFlushesSingleValues) {
    // Saved values form a stack: 300 is saved here and 600 two lines below, after which the
    // current value becomes 150. The flush removes 600 without applying it, so the restore brings
    // back 300 and leaves the stack empty.
    proxy->TagSaveValue(kXResolution);
    proxy->SetTag(TagInt(kXResolution, 600));
    proxy->TagSaveValue(kXResolution);
    proxy->SetTag(TagInt(kXResolution, 150));
    proxy->TagFlushValue(kXResolution);  // drops the saved 600
    proxy->TagRestoreValue(kXResolution);
    EXPECT_EQ(ValuesOf<int32_t>(proxy->GetTag(kXResolution)), std::vector<int32_t>{300});
    EXPECT_THROW(proxy->TagRestoreValue(kXResolution), KelException);  // nothing saved any more
}

TEST_F(ProxyRealRuntime, ReadsFlatChoicesOfEveryKind) {
    const auto resolutions = proxy->GetTagChoice(kXResolution);
    // Checked by pointer first, so a wrong type ends the test here rather than throwing
    // std::bad_cast from the reference cast below.
    ASSERT_NE(dynamic_cast<ChoiceItem<int32_t>*>(resolutions.get()), nullptr);
    EXPECT_EQ(dynamic_cast<ChoiceItem<int32_t>&>(*resolutions).TypedValues(),
              (std::vector<int32_t>{100, 150, 200, 300, 600}));

    const auto brightness = proxy->GetTagChoice(kBrightness);
    const auto* range = dynamic_cast<IntRangeChoiceItem*>(brightness.get());
    ASSERT_NE(range, nullptr);
    // The tuple compares minimum, step and maximum at once: whole numbers from -100 to 100.
    EXPECT_EQ(std::make_tuple(range->Minimum(), range->Step(), range->Maximum()), std::make_tuple(-100, 1, 100));

    const auto models = proxy->GetTagChoice(kModelName);
    ASSERT_NE(dynamic_cast<ChoiceItem<std::string>*>(models.get()), nullptr);
    EXPECT_EQ(dynamic_cast<ChoiceItem<std::string>&>(*models).TypedValues(),
              (std::vector<std::string>{"Sample Model A", "Sample Model B"}));

    const auto gamma = proxy->GetTagChoice(kGamma);
    const auto* gammaRange = dynamic_cast<RationalRangeChoiceItem*>(gamma.get());
    ASSERT_NE(gammaRange, nullptr);
    // The range runs from 0.1 to 4.0, which holds both gamma values used in these tests, 2.2 and
    // 1.8.
    EXPECT_EQ(gammaRange->Minimum(), Rational(1, 10));
    EXPECT_EQ(gammaRange->Maximum(), Rational(40, 10));

    EXPECT_EQ(proxy->GetTagChoice(kThreshold), nullptr);  // any value of its type
}

TEST_F(ProxyRealRuntime, ReadsTheChoiceTreeWithItsConditions) {
    const auto collection = std::dynamic_pointer_cast<ChoiceCollection>(proxy->GetTagChoiceConfiguration(kXResolution));
    ASSERT_NE(collection, nullptr);
    ASSERT_EQ(collection->Choices().size(), 2u);
    // The condition is tested against a list of tag values, here a threshold of 0. Of the two
    // choices in the collection, one applies to it, and its list lacks the 600 that the flat
    // choice offers.
    const std::vector<std::shared_ptr<ITag>> grey{std::make_shared<Tag<int32_t>>(kThreshold, 0)};
    const auto allowed = collection->ChoicesFor(grey);
    ASSERT_EQ(allowed.size(), 1u);
    EXPECT_EQ(dynamic_cast<ChoiceItem<int32_t>&>(*allowed[0]).TypedValues(),
              (std::vector<int32_t>{100, 150, 200, 300}));
    // A tag without a choice tree gives null, although the same tag does have a flat range.
    EXPECT_EQ(proxy->GetTagChoiceConfiguration(kGamma), nullptr);
}

TEST_F(ProxyRealRuntime, DescribesTheDriverFromItsFile) {
    const auto information = proxy->GetDriverInformation();
    EXPECT_EQ(information->Name(), "sampledrv");
    // The expected path is made canonical, which resolves links and relative parts. The file name
    // is the driver name between "keldrv_" and ".so".
    EXPECT_EQ(std::filesystem::path(information->FullPath()),
              std::filesystem::canonical(std::string(KELVANE_TEST_DRIVER_DIR) + "/keldrv_sampledrv.so"));
    EXPECT_EQ(information->DriverVersion(), Version(1, 2, 3, 4));
    EXPECT_EQ(information->SupportedModels(), (std::vector<std::string>{"Sample Model A", "Sample Model B"}));
    EXPECT_EQ(information->DriverType(), DriverType::Extended);  // that of "+Sample Model B", the last
    EXPECT_EQ(information->DriverLevel(), 1);
    EXPECT_EQ(information->ConnectedScanners(), std::nullopt);  // the sample has no tag 1537
    EXPECT_EQ(proxy->GetDriverString(1), "Kelvane sample scanner");

    // A description made without loading finds its lazy values by loading the driver.
    const NativeDriverInformation listed("sampledrv", information->FullPath(), information->SupportedModels(),
                                         std::nullopt, information->DriverVersion(), information->DriverType(), true);
    // The level was not among the constructor's arguments, so it can come only from the driver
    // itself; 1 is also what the loaded proxy reported above.
    EXPECT_EQ(listed.DriverLevel(), 1);
    EXPECT_EQ(listed.ConnectedScanners(), std::nullopt);
}

TEST_F(ProxyRealRuntime, APackedDriverFailureArrivesWithTheDriversDescription) {
    // Arms the failure for the next message, which is the StartData below.
    proxy->SetTag(TagInt(kFailNextMessage, 1));
    try {
        proxy->StartData(CommandId::StartData);
        FAIL() << "nothing raised";
    } catch (const KelPaperJamException& e) {
        EXPECT_EQ(e.ErrCode(), KelDflt::KEL_ERR_JAM);
        EXPECT_EQ(e.Message(), "Paper jam.");
        // The description is the driver's own text and is held apart from the general message that
        // belongs to the error code.
        EXPECT_EQ(e.DriverDescription(), "Paper jammed in the sample transport");
    }
    // The switch works for one message: the same call now succeeds without the tag being written
    // again.
    EXPECT_NO_THROW(proxy->StartData(CommandId::StartData));
}

TEST_F(ProxyRealRuntime, OpensAndEndsStackPageAndZoneWithTagsWrittenToTheZone) {
    // Stack, page and zone nest, so they are opened in this order and ended in the reverse one.
    proxy->StartStack(CommandId::StartStack);
    proxy->StartPage(CommandId::StartPage);
    proxy->StartZone(CommandId::StartZone);
    proxy->SetTag(TagInt(kXResolution, 600));                                              // to the zone
    // The write went to the open zone while reading asks the root, so the old value is the right
    // answer here.
    EXPECT_EQ(ValuesOf<int32_t>(proxy->GetTag(kXResolution)), std::vector<int32_t>{300});  // from the root
    proxy->StartData(CommandId::StartData);
    EXPECT_NO_THROW(proxy->ForwardTags(CommandId::ForwardTags));
    proxy->EndZone(CommandId::EndZone);
    proxy->EndPage(CommandId::EndPage);
    proxy->EndStack(CommandId::EndStack);
    // The stack has ended, so there is nothing for a page to belong to, and the call is refused.
    EXPECT_THROW(proxy->StartPage(CommandId::StartPage), ArgumentError);
}

TEST_F(ProxyRealRuntime, TheWholeTagSetIsSavedIntoACallersStoreAndRestoredIntoAFreshDriver) {
    proxy->SetTag(TagInt(kXResolution, 600));
    proxy->SetTag(TagMany<int32_t>(kColorBalance, std::vector<int32_t>{90, 91, 92}));
    proxy->SetTag(TagString(kModelName, std::string("Sample Model B")));
    proxy->SetTag(Tag<Rational>(kGamma, Rational(18, 10)));

    using Store = std::map<std::string, std::string>;
    // The callbacks capture nothing. They get the store's address through their params object, so
    // the store has to live until both calls are done.
    Store store;
    // Called with a section, a tag name and a text value. The key joins the first two, as in
    // "sampledrv/XResolution".
    proxy->TagSaveFileEx(SaveTagParameters(
        [](const std::string& section, const std::string& tag, const std::string& value, const KelObject& params) {
            (*std::any_cast<Store*>(params))[section + "/" + tag] = value;
        },
        KelObject{&store}));
    EXPECT_EQ(store.count("sampledrv/FailNextMessage"), 0u);  // the test hook is never saved
    // A key that is known to be saved is checked too; otherwise an empty store would satisfy the
    // count of 0 above.
    ASSERT_EQ(store.count("sampledrv/XResolution"), 1u);

    // A second driver starts with the defaults, so the changed values found in it below must have
    // come from the store.
    const auto fresh = Sample();
    fresh->TagRestoreFileEx(LoadTagParameters(
        [](const std::string& section, const std::string& tag, const std::string&, std::optional<std::string>& value,
           const KelObject& params) {
            const Store& saved = *std::any_cast<Store*>(params);
            // The value is set only when the key was saved; otherwise the optional is left as it
            // came.
            if (const auto found = saved.find(section + "/" + tag); found != saved.end()) value = found->second;
        },
        KelObject{&store}));
    EXPECT_EQ(ValuesOf<int32_t>(fresh->GetTag(kXResolution)), std::vector<int32_t>{600});
    EXPECT_EQ(ValuesOf<int32_t>(fresh->GetTag(kColorBalance)), (std::vector<int32_t>{90, 91, 92}));
    EXPECT_EQ(ValuesOf<std::string>(fresh->GetTag(kModelName)), std::vector<std::string>{"Sample Model B"});
    EXPECT_EQ(ValuesOf<Rational>(fresh->GetTag(kGamma)), std::vector<Rational>{Rational(18, 10)});
}

TEST_F(ProxyRealRuntime, ACallersFailureDuringARealRestoreIsRaisedAsItsOwnObject) {
    // A local type unrelated to the framework's exceptions, so catching it proves that the
    // caller's own exception came through and was not turned into a driver error.
    struct StoreBroken : std::runtime_error {
        StoreBroken() : std::runtime_error("store broken") {}
    };
    EXPECT_THROW(proxy->TagRestoreFileEx(
                     LoadTagParameters([](const std::string&, const std::string&, const std::string&,
                                          std::optional<std::string>&, const KelObject&) { throw StoreBroken(); })),
                 StoreBroken);
    // The callback failed before it supplied a value, so the tag keeps its default of 300.
    EXPECT_EQ(ValuesOf<int32_t>(proxy->GetTag(kXResolution)), std::vector<int32_t>{300});
}

}  // namespace
}  // namespace Kelvane::Drivers
