/*
 * Exercises VarnDriver as the base of a driver chain: linking, the hooks behind its public
 * operations, the commands it passes on and the tags it stores. RecordingDriver stands behind a
 * plain VarnDriver and shows what arrives there, while MockDriver takes the place of the driver
 * under test and shows which hooks run, and in what order. DeclaringDriver adds declared tags for
 * the tests of defaults, value types and saving to a file. Payloads and answers travel as
 * KelObject, so the tests unpack them with the exact type that was put in.
 */
#include "core/VarnDriver.h"

#include "core/BaseData.h"
#include "core/BaseDriverInformation.h"
#include "core/Exceptions.h"
#include "core/Tag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Kelvane {
namespace {

using ::testing::_;
using ::testing::Return;

// Answers every command with its own number and records what it received.
class RecordingDriver : public VarnDriver {
public:
    // Several drivers may share one `log`, which then shows the order in which they ran, each
    // entry marked with its driver's answer. The driver does not own the log, so it must outlive
    // the last command.
    explicit RecordingDriver(int32_t answer, std::vector<std::pair<int32_t, CommandId>>* log = nullptr)
        : m_Answer(answer), m_Log(log) {}

    std::vector<CommandId> commands;
    std::vector<KelObject> payloads;
    std::vector<std::shared_ptr<IData>> data;
    // When set, this driver answers each data block with false, the sign that it wants no more of
    // the zone.
    bool endZone = false;

protected:
    // This replaces the base dispatch entirely, so a SetTag or CustomCommand is only recorded and
    // never reaches its own hook. The answer is stored as int32_t, and any_cast must ask for just
    // that type.
    KelObject OnKelMain(CommandId commandId, const KelObject& payload) override {
        commands.push_back(commandId);
        payloads.push_back(payload);
        if (m_Log != nullptr) m_Log->emplace_back(m_Answer, commandId);
        return m_Answer;
    }
    // Keeps the pointer and not a copy of the bytes, so a test can check that the very same object
    // arrived.
    bool OnPutData(const std::shared_ptr<IData>& block) override {
        data.push_back(block);
        return !endZone;
    }

private:
    int32_t m_Answer;
    std::vector<std::pair<int32_t, CommandId>>* m_Log;
};

// Every hook mocked, to see that the public operations and the base dispatch reach them.
class MockDriver : public VarnDriver {
public:
    MOCK_METHOD(void, OnLink, (const std::shared_ptr<IVarnDriver>&), (override));
    MOCK_METHOD(void, OnUnlink, (const std::shared_ptr<IVarnDriver>&), (override));
    MOCK_METHOD(void, OnInitialize, (const KelObject&), (override));
    MOCK_METHOD(bool, OnPutData, (const std::shared_ptr<IData>&), (override));
    MOCK_METHOD(void, OnSetTag, (const std::shared_ptr<ITag>&), (override));
    MOCK_METHOD(std::shared_ptr<ITag>, OnGetTag, (TagId), (override));
    MOCK_METHOD(std::shared_ptr<ITag>, OnGetDefaultTag, (TagId), (override));
    MOCK_METHOD(bool, OnTagExists, (TagId), (override));
    MOCK_METHOD(void, OnTagSaveValue, (TagId), (override));
    MOCK_METHOD(void, OnTagRestoreValue, (TagId), (override));
    MOCK_METHOD(void, OnTagFlashValue, (TagId), (override));
    MOCK_METHOD(StackPage, OnCheckPage, (FeederType), (override));
    MOCK_METHOD(std::string, OnGetDriverString, (int32_t), (override));
    MOCK_METHOD(DialogResult, OnShowSettingsDialog, (const ConfigurationDialogParameter&), (override));
    MOCK_METHOD(void, OnForwardTags, (), (override));
    // Qualified: inside a driver class, CustomCommand names the member function.
    MOCK_METHOD(void, OnCustomCommand, (const Kelvane::CustomCommand&), (override));

    // Tags() is out of reach for the tests, so this opens up the one call they need to give the
    // mock a declared tag.
    void Declare(const ITag& tag) { Tags().Declare(tag); }
};

TEST(VarnDriverLinks, SendToLinkedDriversRunsThemInLinkOrderAndAnswersTheLast) {
    std::vector<std::pair<int32_t, CommandId>> log;
    VarnDriver head;
    for (int32_t answer : {1, 2, 3}) head.Link(std::make_shared<RecordingDriver>(answer, &log));

    // All three drivers get the command and answer 1, 2 and 3; the first two answers are dropped.
    const KelObject answer = head.SendToLinkedDrivers(CommandId::StartPage, KelObject{int32_t{7}});

    EXPECT_EQ(std::any_cast<int32_t>(answer), 3);
    EXPECT_EQ(log, (std::vector<std::pair<int32_t, CommandId>>{
                       {1, CommandId::StartPage}, {2, CommandId::StartPage}, {3, CommandId::StartPage}}));
    // With nothing linked there is no last answer, so the result is an empty KelObject.
    EXPECT_FALSE(VarnDriver().SendToLinkedDrivers(CommandId::StartPage, {}).has_value());
}

TEST(VarnDriverLinks, UnlinkRemovesOnlyThatDriver) {
    VarnDriver head;
    auto first = std::make_shared<RecordingDriver>(1);
    auto second = std::make_shared<RecordingDriver>(2);
    head.Link(first);
    head.Link(second);
    head.Unlink(std::make_shared<RecordingDriver>(9));  // not linked: ignored
    head.Unlink(first);
    // The size shows that unlinking the stranger took nothing out and that `first` went alone.
    ASSERT_EQ(head.LinkedDrivers().size(), 1u);
    EXPECT_EQ(head.LinkedDrivers()[0], second);
}

TEST(VarnDriverLinks, RefusesNullAndItself) {
    auto driver = std::make_shared<VarnDriver>();
    EXPECT_THROW(driver->Link(nullptr), ArgumentNullError);
    // A driver linked to itself would hand each command it passes on back to itself without end.
    EXPECT_THROW(driver->Link(driver), ArgumentError);
    EXPECT_THROW(driver->Unlink(nullptr), ArgumentNullError);
    EXPECT_TRUE(driver->LinkedDrivers().empty());
}

// Unlinks itself from the head while it runs a command.
class SelfUnlinkingDriver : public VarnDriver {
public:
    // A plain pointer, as the head lives on the test's stack and outlives the command.
    VarnDriver* head = nullptr;
    // Unlink takes a shared pointer, so the driver must hold one to itself. That makes an
    // ownership cycle which the test has to break.
    std::shared_ptr<IVarnDriver> self;

protected:
    KelObject OnKelMain(CommandId, const KelObject&) override {
        head->Unlink(self);
        return {};
    }
};

TEST(VarnDriverLinks, ADriverMayUnlinkItselfWhileACommandPassesBy) {
    VarnDriver head;
    auto leaving = std::make_shared<SelfUnlinkingDriver>();
    leaving->head = &head;
    leaving->self = leaving;
    auto staying = std::make_shared<RecordingDriver>(2);
    head.Link(leaving);
    head.Link(staying);

    // The list of links shrinks while the command is on its way along it. Stepping through the
    // live list by index would miss `staying`: it moves from place 1 to place 0 just as the index
    // goes on to 1.
    head.SendToLinkedDrivers(CommandId::EndPage, {});
    // Ends the cycle of the driver owning itself; otherwise it would never be freed.
    leaving->self.reset();

    EXPECT_EQ(staying->commands, std::vector<CommandId>{CommandId::EndPage});
    EXPECT_EQ(head.LinkedDrivers().size(), 1u);
}

TEST(VarnDriverHooks, PublicOperationsCallTheirHooks) {
    MockDriver driver;
    std::shared_ptr<IVarnDriver> other = std::make_shared<VarnDriver>();
    auto tag = std::make_shared<TagInt>(TagId(5), 7);
    auto data = std::make_shared<BaseData>(4);
    const ConfigurationDialogParameter dialog(DialogType::About);
    {
        ::testing::InSequence order;
        // The sequence binds the expectations made while `order` exists, so the calls below must
        // come in just this order although they are made after the block has ended. Adding an
        // operation means adding its expectation at the matching place.
        EXPECT_CALL(driver, OnLink(other));
        EXPECT_CALL(driver, OnUnlink(other));
        EXPECT_CALL(driver, OnInitialize(_));
        // The conversion to the interface pointer gives the matcher the type of the hook's
        // parameter. The hook returns false so that the test can tell its answer from a fixed
        // true.
        EXPECT_CALL(driver, OnPutData(std::shared_ptr<IData>(data))).WillOnce(Return(false));
        EXPECT_CALL(driver, OnSetTag(std::shared_ptr<ITag>(tag)));
        EXPECT_CALL(driver, OnGetTag(TagId(5))).WillOnce(Return(tag));
        EXPECT_CALL(driver, OnGetDefaultTag(TagId(5))).WillOnce(Return(tag));
        EXPECT_CALL(driver, OnTagExists(TagId(5))).WillOnce(Return(true));
        EXPECT_CALL(driver, OnTagSaveValue(TagId(5)));
        EXPECT_CALL(driver, OnTagRestoreValue(TagId(5)));
        EXPECT_CALL(driver, OnTagFlashValue(TagId(5)));
        EXPECT_CALL(driver, OnCheckPage(FeederType::Feeder)).WillOnce(Return(StackPage::PageLoaded));
        EXPECT_CALL(driver, OnGetDriverString(3)).WillOnce(Return("three"));
        EXPECT_CALL(driver, OnShowSettingsDialog(_)).WillOnce(Return(DialogResult::Cancel));
        EXPECT_CALL(driver, OnForwardTags());
        EXPECT_CALL(driver, OnCustomCommand(CustomCommand(9, 1, 2)));
    }
    driver.Link(other);
    driver.Unlink(other);
    // The expectation accepts whatever payload comes, so this checks only that the hook is called.
    driver.Initialize(KelObject{std::string("12")});
    EXPECT_FALSE(driver.PutData(data));
    driver.SetTag(tag);
    EXPECT_EQ(driver.GetTag(TagId(5)), tag);
    EXPECT_EQ(driver.GetDefaultTag(TagId(5)), tag);
    EXPECT_TRUE(driver.TagExists(TagId(5)));
    driver.TagSaveValue(TagId(5));
    driver.TagRestoreValue(TagId(5));
    driver.TagFlashValue(TagId(5));
    EXPECT_EQ(driver.CheckPage(FeederType::Feeder), StackPage::PageLoaded);
    EXPECT_EQ(driver.GetDriverString(3), "three");
    EXPECT_EQ(driver.ShowSettingsDialog(dialog), DialogResult::Cancel);
    driver.ForwardTags();
    driver.CustomCommand(CustomCommand(9, 1, 2));
}

TEST(VarnDriverHooks, KelMainRunsTagDataAndCustomCommandsThroughTheirHooks) {
    MockDriver driver;
    auto tag = std::make_shared<TagInt>(TagId(5), 7);
    auto defaultTag = std::make_shared<TagInt>(TagId(5), 1);
    auto data = std::make_shared<BaseData>(4);
    {
        ::testing::InSequence order;
        EXPECT_CALL(driver, OnSetTag(std::shared_ptr<ITag>(tag)));
        EXPECT_CALL(driver, OnGetTag(TagId(5))).WillOnce(Return(tag));
        // SetTagDefault has no hook of its own: it fetches the default tag and sets it, hence
        // these two calls in a row. The default is a different object from `tag`, so setting the
        // wrong one would fail.
        EXPECT_CALL(driver, OnGetDefaultTag(TagId(5))).WillOnce(Return(defaultTag));
        EXPECT_CALL(driver, OnSetTag(std::shared_ptr<ITag>(defaultTag)));
        EXPECT_CALL(driver, OnPutData(std::shared_ptr<IData>(data))).WillOnce(Return(false));
        EXPECT_CALL(driver, OnForwardTags());
        EXPECT_CALL(driver, OnCustomCommand(CustomCommand(0x4242, 5, 6)));
    }
    // The pointer is converted to shared_ptr<ITag> before it is packed, because a KelObject is
    // unpacked by exact type and a shared_ptr<TagInt> inside would not match. SetTag has no result
    // and answers an empty object.
    EXPECT_FALSE(driver.KelMain(CommandId::SetTag, KelObject{std::shared_ptr<ITag>(tag)}).has_value());
    EXPECT_EQ(std::any_cast<std::shared_ptr<ITag>>(driver.KelMain(CommandId::GetTag, KelObject{TagId(5)})), tag);
    driver.KelMain(CommandId::SetTagDefault, KelObject{TagId(5)});
    // The hook's bool comes back as the command's answer, packed as bool.
    EXPECT_FALSE(std::any_cast<bool>(driver.KelMain(CommandId::Data, KelObject{std::shared_ptr<IData>(data)})));
    driver.KelMain(CommandId::ForwardTags, {});
    driver.KelMain(CommandId::CustomCommand, KelObject{CustomCommand(0x4242, 5, 6)});
}

TEST(VarnDriverHooks, KelMainRefusesPayloadsOfTheWrongType) {
    VarnDriver driver;
    EXPECT_THROW(driver.KelMain(CommandId::SetTag, KelObject{int32_t{5}}), KelInvalidTypeException);
    // The type is right but the pointer is null. As a command payload this counts as a wrong type,
    // whereas calling SetTag with null directly raises ArgumentNullError.
    EXPECT_THROW(driver.KelMain(CommandId::SetTag, KelObject{std::shared_ptr<ITag>()}), KelInvalidTypeException);
    // A bare int32_t is not taken for a TagId, even though tag numbers are integers.
    EXPECT_THROW(driver.KelMain(CommandId::GetTag, KelObject{int32_t{5}}), KelInvalidTypeException);
    EXPECT_THROW(driver.KelMain(CommandId::Data, {}), KelInvalidTypeException);
    EXPECT_THROW(driver.KelMain(CommandId::CustomCommand, KelObject{std::string("x")}), KelInvalidTypeException);
}

TEST(VarnDriverPassThrough, PassesPipelineCommandsAndUnknownOnesOnWithTheirPayload) {
    VarnDriver head;
    auto behind = std::make_shared<RecordingDriver>(4);
    head.Link(behind);
    // The last entry is a bare number cast to CommandId, to show that a value the base has no
    // handling for goes on like the others. Each answer must be the 4 from the driver behind, not
    // something the head makes up.
    for (const CommandId command :
         {CommandId::StartStack, CommandId::StartPage, CommandId::StartZone, CommandId::StartData, CommandId::EndZone,
          CommandId::EndPage, CommandId::EndStack, static_cast<CommandId>(0x105)})
        EXPECT_EQ(std::any_cast<int32_t>(head.KelMain(command, KelObject{int32_t{11}})), 4);
    ASSERT_EQ(behind->commands.size(), 8u);
    EXPECT_EQ(behind->commands.back(), static_cast<CommandId>(0x105));
    EXPECT_EQ(std::any_cast<int32_t>(behind->payloads.front()), 11);
}

TEST(VarnDriverPassThrough, PassesTheSameDataObjectOnAndReportsAnEndedZone) {
    VarnDriver head;
    auto first = std::make_shared<RecordingDriver>(1);
    auto second = std::make_shared<RecordingDriver>(2);
    head.Link(first);
    head.Link(second);
    auto data = std::make_shared<BaseData>(16);

    // The first block goes in through PutData and the second through a Data command, so each
    // recorder must hold two. OnKelMain in the recorder does not store blocks, so they appear in
    // `data` only where OnPutData ran.
    EXPECT_TRUE(head.PutData(data));
    // From here the last driver in the chain refuses data, and its false has to come back through
    // the head.
    second->endZone = true;
    EXPECT_FALSE(std::any_cast<bool>(head.KelMain(CommandId::Data, KelObject{std::shared_ptr<IData>(data)})));

    ASSERT_EQ(first->data.size(), 2u);
    EXPECT_EQ(first->data[0].get(), data.get());
    EXPECT_EQ(second->data[1].get(), data.get());
}

TEST(VarnDriverPassThrough, ForwardTagsAndCustomCommandsReachTheDriversBehind) {
    VarnDriver head;
    auto behind = std::make_shared<RecordingDriver>(1);
    head.Link(behind);
    head.SetTag(std::make_shared<TagInt>(TagId(1), 10));
    head.SetTag(std::make_shared<TagString>(TagId(2), "two"));

    head.ForwardTags();
    head.CustomCommand(CustomCommand(7, 8, 9));

    // The exact list also proves that SetTag on the head only stores the tag: `behind` was linked
    // already, yet it sees each tag just once, from ForwardTags and in the order they were set.
    ASSERT_EQ(behind->commands,
              (std::vector<CommandId>{CommandId::SetTag, CommandId::SetTag, CommandId::CustomCommand}));
    EXPECT_TRUE(std::any_cast<std::shared_ptr<ITag>>(behind->payloads[0])->Equals(TagInt(TagId(1), 10)));
    EXPECT_TRUE(std::any_cast<std::shared_ptr<ITag>>(behind->payloads[1])->Equals(TagString(TagId(2), "two")));
    EXPECT_EQ(std::any_cast<CustomCommand>(behind->payloads[2]), CustomCommand(7, 8, 9));
}

// A driver with two declared tags.
class DeclaringDriver : public VarnDriver {
public:
    // Tag 0x101 is 257 in decimal, the form used as its key when tags are saved. The information's
    // name, "declaring", becomes the section they are saved under.
    DeclaringDriver() {
        Tags().Declare(TagInt(TagId(0x101), 300));
        Tags().Declare(TagString(TagId(0x102), "Model A"));
        SetDriverInformation(std::make_shared<BaseDriverInformation>("declaring"));
    }
};

TEST(VarnDriverTagStore, KeepsCopiesOfTheTagsItIsGiven) {
    VarnDriver driver;
    auto tag = std::make_shared<TagInt>(TagId(5), 7);
    driver.SetTag(tag);
    // Changes the caller's object after it was handed over. The stored tag must still hold the
    // single value 7.
    tag->AddValue(8);

    const auto stored = driver.GetTag(TagId(5));
    EXPECT_NE(stored, tag);
    EXPECT_TRUE(stored->Equals(TagInt(TagId(5), 7)));
    EXPECT_TRUE(driver.TagExists(TagId(5)));
    EXPECT_FALSE(driver.TagExists(TagId(6)));
    EXPECT_THROW(driver.GetTag(TagId(6)), KelNotSupportedTagException);
    // Tag 5 exists, but it was only set and never declared, so there is no default to return.
    EXPECT_THROW(driver.GetDefaultTag(TagId(5)), KelNotSupportedTagException);
    EXPECT_THROW(driver.SetTag(nullptr), ArgumentNullError);
}

TEST(VarnDriverTagStore, ListsNoneWithoutTagsAndTagsInTheOrderTheyCame) {
    VarnDriver empty;
    // No tags at all gives no list, which callers must tell apart from a list that is empty.
    EXPECT_FALSE(empty.GetTagList().has_value());

    DeclaringDriver driver;
    // The id is lower than both declared ones, so sorting by id would put this tag first instead
    // of last.
    driver.SetTag(std::make_shared<TagInt>(TagId(0x050), 1));
    const auto tags = driver.GetTagList();
    ASSERT_TRUE(tags.has_value());
    ASSERT_EQ(tags->size(), 3u);
    EXPECT_EQ((*tags)[0]->TagId(), TagId(0x101));
    EXPECT_EQ((*tags)[2]->TagId(), TagId(0x050));
}

TEST(VarnDriverTagStore, DeclaredTagsHaveDefaultsAndKeepTheirValueType) {
    DeclaringDriver driver;
    driver.SetTag(std::make_shared<TagInt>(TagId(0x101), 600));
    // Setting 600 changes the current value only; the declared 300 stays as the default.
    EXPECT_TRUE(driver.GetDefaultTag(TagId(0x101))->Equals(TagInt(TagId(0x101), 300)));
    // The text "600" could be read as a number, but a declared tag takes no other value type and
    // nothing is converted.
    EXPECT_THROW(driver.SetTag(std::make_shared<TagString>(TagId(0x101), "600")), KelInvalidTypeException);

    driver.KelMain(CommandId::SetTagDefault, KelObject{TagId(0x101)});
    EXPECT_TRUE(driver.GetTag(TagId(0x101))->Equals(TagInt(TagId(0x101), 300)));
}

TEST(VarnDriverTagStore, SavesAndRestoresTheTagSetThroughTheCallersFunctions) {
    DeclaringDriver source;
    source.SetTag(std::make_shared<TagInt>(TagId(0x101), 600));
    // The comma is the separator of ValueText's lists, so this value shows that a single text is
    // not split in two on its way through the file.
    source.SetTag(std::make_shared<TagString>(TagId(0x102), "Model B, duplex"));
    std::map<std::pair<std::string, std::string>, std::string> file;
    // The map stands in for a settings file. Its address travels as the parameter object that the
    // save function gets back with each tag, and any_cast must name the same pointer type.
    source.TagSaveFileEx(SaveTagParameters(
        [](const std::string& section, const std::string& tag, const std::string& value, const KelObject& params) {
            (*std::any_cast<decltype(&file)>(params))[{section, tag}] = value;
        },
        KelObject{&file}));
    EXPECT_EQ(file.at({"declaring", "257"}), "600");

    DeclaringDriver target;
    std::vector<std::string> offeredDefaults;
    target.TagRestoreFileEx(
        LoadTagParameters([&](const std::string& section, const std::string& tag, const std::string& defaultValue,
                              std::optional<std::string>& value, const KelObject&) {
            offeredDefaults.push_back(defaultValue);
            // Filling the optional is what makes the restore set the tag. The keys must equal
            // those used for saving, or at() throws.
            value = file.at({section, tag});
        }));
    // The texts come from the new target, not from the saved file, in the order the tags were
    // declared.
    EXPECT_EQ(offeredDefaults, (std::vector<std::string>{"300", "Model A"}));
    EXPECT_TRUE(target.GetTag(TagId(0x101))->Equals(TagInt(TagId(0x101), 600)));
    EXPECT_TRUE(target.GetTag(TagId(0x102))->Equals(TagString(TagId(0x102), "Model B, duplex")));
}

TEST(VarnDriverTagStore, ARestoreThatLeavesTheValueUntouchedChangesNothing) {
    MockDriver driver;
    driver.Declare(TagInt(TagId(0x101), 300));
    // An optional left empty means that nothing was found, so no tag may be set, not even to its
    // default. The mock is needed because setting the same value again would leave no other trace.
    EXPECT_CALL(driver, OnSetTag(_)).Times(0);
    driver.TagRestoreFileEx(LoadTagParameters([](const std::string&, const std::string&, const std::string&,
                                                 std::optional<std::string>&, const KelObject&) {}));
    EXPECT_THROW(driver.TagRestoreFileEx(LoadTagParameters(nullptr)), ArgumentNullError);
}

TEST(VarnDriverDefaults, ADriverWithoutASourceHasNoPageNoStringsNoDialogAndNoChoices) {
    VarnDriver driver;
    EXPECT_EQ(driver.CheckPage(FeederType::Any), StackPage::NoPage);
    EXPECT_EQ(driver.GetDriverString(1), "");
    EXPECT_EQ(driver.ShowSettingsDialog(ConfigurationDialogParameter()), DialogResult::None);
    // Choices are optional, so an unknown tag gives null here, while GetTag raises an error for
    // one.
    EXPECT_EQ(driver.GetTagChoice(TagId(1)), nullptr);
    EXPECT_EQ(driver.GetTagChoiceConfiguration(TagId(1)), nullptr);
    EXPECT_EQ(driver.DriverInformation(), nullptr);
}

}  // namespace
}  // namespace Kelvane
