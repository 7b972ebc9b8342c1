/*
 * Drives a page collector with stack, page, zone, tag and data commands and checks the page images
 * it builds. Commands enter at a scanner or go straight to the collector; in the linked chain they
 * run on to a recorder. Tags set at one level hold for the levels inside it, data fills the
 * pixels, and the end of a level completes the page, which is kept in Pages() and given to the
 * completion handler. A start must therefore come before the tags and data that belong to it, and
 * the handler must be set before the page ends.
 */
#include "core/PageCollector.h"

#include "core/BaseData.h"
#include "core/Exceptions.h"
#include "core/PageTags.h"
#include "core/Tag.h"
#include "TestScanner.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Kelvane {
namespace {

using Testing::PatternRows;
using Testing::ShowsPattern;
using Testing::TestScanner;
using Testing::TestScannerSetup;

// Records the commands that reach it, as the driver behind a collector.
class CommandRecorder : public VarnDriver {
public:
    std::vector<CommandId> commands;
    std::vector<std::shared_ptr<IData>> data;

protected:
    KelObject OnKelMain(CommandId commandId, const KelObject& payload) override {
        // Noted before the base class handles the command, so the list shows the order of arrival.
        commands.push_back(commandId);
        return VarnDriver::OnKelMain(commandId, payload);
    }
    bool OnPutData(const std::shared_ptr<IData>& block) override {
        // Holding the shared pointer keeps the block alive until the test looks at it.
        data.push_back(block);
        return true;
    }
};

std::shared_ptr<ITag> IntTag(TagId id, int32_t value) { return std::make_shared<TagInt>(id, value); }

void Send(IVarnDriver& driver, CommandId command) { driver.KelMain(command, {}); }
void SendTag(IVarnDriver& driver, std::shared_ptr<ITag> tag) { driver.KelMain(CommandId::SetTag, KelObject{tag}); }
void SendBytes(IVarnDriver& driver, std::vector<uint8_t> bytes) {
    // The block is converted to a pointer to IData before it goes into the payload, the same
    // pointer type that OnPutData takes.
    driver.KelMain(CommandId::Data, KelObject{std::shared_ptr<IData>(std::make_shared<BaseData>(std::move(bytes)))});
}

// The tags of a 4 x 2 page of 8-bit grey.
void SendSmallPageTags(IVarnDriver& driver) {
    // At 8 bits a pixel this page takes 4 * 2 = 8 bytes, in rows of four. Tests that send fewer
    // bytes leave the page unfinished on purpose.
    SendTag(driver, IntTag(PageTags::ImageWidth, 4));
    SendTag(driver, IntTag(PageTags::ImageLength, 2));
    SendTag(driver, IntTag(PageTags::BitsPerSample, 8));
    SendTag(driver, IntTag(PageTags::Photometric, 1));
}

// A source linked to a collector linked to a recorder; the scanner's commands are sent by hand.
class PageCollectorTest : public ::testing::Test {
protected:
    // The scanner is created here, so a test must call this before it sends a command through the
    // chain.
    void Build(const TestScannerSetup& setup) {
        scanner = std::make_shared<TestScanner>(setup);
        scanner->Link(collector);
        collector->Link(recorder);
        collector->SetPageCompleted([this](std::shared_ptr<PageImage> page) {
            handed.push_back(page);
            // The number of commands seen so far is also the index of the one the recorder
            // receives next, so a test can look up which command was still on its way.
            recorderCommandsAtHandOver.push_back(recorder->commands.size());
        });
    }
    // One page: start of page and zone, the data, end of zone and page.
    void ScanPage() {
        for (CommandId command :
             {CommandId::StartPage, CommandId::StartZone, CommandId::StartData, CommandId::EndZone, CommandId::EndPage})
            Send(*scanner, command);
    }

    std::shared_ptr<TestScanner> scanner;
    std::shared_ptr<PageCollector> collector = std::make_shared<PageCollector>();
    std::shared_ptr<CommandRecorder> recorder = std::make_shared<CommandRecorder>();
    std::vector<std::shared_ptr<PageImage>> handed;
    std::vector<size_t> recorderCommandsAtHandOver;
};

class PageCollectorFormats : public PageCollectorTest, public ::testing::WithParamInterface<ColorFormat> {};

TEST_P(PageCollectorFormats, AssemblesEachSideWithItsTagsAndPixels) {
    // A width of 29 fills no whole number of bytes at low bit depths: 29 bits take 4 bytes, and 29
    // * 4 = 116 bits take 15. This covers rows that end in unused bits.
    Build({.sheets = 1, .duplex = true, .format = GetParam(), .width = 29, .height = 7, .resolution = {600, 2}});
    Send(*scanner, CommandId::StartStack);
    ScanPage();
    ScanPage();
    Send(*scanner, CommandId::EndStack);

    ASSERT_EQ(collector->Pages().size(), 2u);
    // Shared pointers compare by address, so the handler must have received the very objects that
    // are kept, in the same order.
    EXPECT_EQ(handed, collector->Pages());
    for (size_t i = 0; i < 2; ++i) {
        const PageImage& page = *collector->Pages()[i];
        // One duplex sheet gives two pages, the front first, and both carry sheet number 1.
        const SheetSide side = i == 0 ? SheetSide::Front : SheetSide::Back;
        EXPECT_EQ(page.Width(), 29);
        EXPECT_EQ(page.Height(), 7);
        EXPECT_EQ(page.Format(), GetParam());
        EXPECT_EQ(page.Side(), side);
        EXPECT_EQ(page.SheetNumber(), 1);
        EXPECT_EQ(page.XResolution(), Rational(600, 2));
        EXPECT_EQ(page.YResolution(), Rational(600, 2));
        EXPECT_TRUE(page.Complete());
        EXPECT_TRUE(ShowsPattern(page, 1, side));
        EXPECT_EQ(page.Tags().size(), 9u);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PageCollectorFormats,
                         ::testing::Values(ColorFormat::BlackWhite0, ColorFormat::BlackWhite1, ColorFormat::Gray4White0,
                                           ColorFormat::Gray4White1, ColorFormat::Gray8White0, ColorFormat::Gray8White1,
                                           ColorFormat::Rgb),
                         [](const auto& test) { return test.param.ToString(); });

TEST_F(PageCollectorTest, HandsEachPageOnAtItsEndBeforeTheCommandPassesOn) {
    Build({.sheets = 2});
    Send(*scanner, CommandId::StartStack);
    ScanPage();
    ScanPage();
    Send(*scanner, CommandId::EndStack);

    // Everything passes on unchanged: the recorder sees every command and the same data blocks.
    ASSERT_EQ(recorder->commands.size(), 2u + 2 * (3 + 9 + 2));
    // The total is 30: the start of the stack, twice three starts, nine further commands and two
    // ends, and the end of the stack.
    EXPECT_EQ(recorder->commands[0], CommandId::StartStack);
    EXPECT_EQ(recorder->commands[4], CommandId::SetTag);
    EXPECT_FALSE(recorder->data.empty());
    // The recorder is third in the chain of scanner, collector and recorder, and the block reaches
    // it with index 2.
    EXPECT_EQ(recorder->data[0]->PassedIndex(), 2u);
    // The first page went to the handler on the end of its zone, before the recorder saw that end.
    ASSERT_EQ(recorderCommandsAtHandOver.size(), 2u);
    // The first zone ends at index 1 + 3 + 9 = 13 and the second at 13 + 14 = 27. Had the recorder
    // been told before the handler, the stored count would be one higher and point at the end of
    // the page.
    EXPECT_EQ(recorder->commands[recorderCommandsAtHandOver[0]], CommandId::EndZone);
    EXPECT_EQ(recorder->commands[recorderCommandsAtHandOver[1]], CommandId::EndZone);
}

TEST_F(PageCollectorTest, AShortPageKeepsItsWholeRowsAndIsIncomplete) {
    const size_t bytesPerRow = PageImage::BytesPerRow(29, ColorFormat::Rgb);
    // Two rows short, and a part of the row before them.
    Build({.format = ColorFormat::Rgb, .height = 7, .extraBytes = -static_cast<std::ptrdiff_t>(bytesPerRow + 3)});
    Send(*scanner, CommandId::StartStack);
    ScanPage();

    // The stack has not been ended yet: a page can be read from the collector as soon as it is
    // completed.
    ASSERT_EQ(collector->Pages().size(), 1u);
    const PageImage& page = *collector->Pages()[0];
    EXPECT_FALSE(page.Complete());
    // A row takes 29 * 3 = 87 bytes, so the page needs 7 * 87 = 609 and gets 90 fewer, which is
    // 519. Five whole rows use 435 of them, and the remaining 84 bytes of the sixth row are
    // dropped.
    EXPECT_EQ(page.Height(), 5);
    EXPECT_EQ(page.Pixels().size(), 5 * bytesPerRow);
    EXPECT_TRUE(ShowsPattern(page, 1, SheetSide::Front));
}

TEST_F(PageCollectorTest, DataPastThePageIsRefusedAndNotKept) {
    Build({.width = 10, .height = 10, .blockSize = 30, .extraBytes = 5});  // 105 bytes into a page of 100
    Send(*scanner, CommandId::StartStack);
    Send(*scanner, CommandId::StartPage);
    Send(*scanner, CommandId::StartZone);
    try {
        Send(*scanner, CommandId::StartData);
        ADD_FAILURE() << "accepted more data than the page holds";
    } catch (const KelException& e) {
        // Three blocks of 30 bytes fill 90 of the 100. The fourth block brings the remaining 105 -
        // 90 = 15 bytes, where 10 would fit.
        EXPECT_EQ(std::string(e.what()),
                  "A data block of 15 bytes goes past the end of the page: 10 of its 100 "
                  "bytes are left");
    }
    // The zone is still open after the error, and its end completes the page with what had been
    // accepted before.
    Send(*scanner, CommandId::EndZone);
    ASSERT_EQ(collector->Pages().size(), 1u);
    // The block is refused as a whole, so its first 10 bytes do not fill the tenth row: 90 bytes
    // at 10 a row leave nine rows.
    EXPECT_EQ(collector->Pages()[0]->Height(), 9);
    EXPECT_FALSE(collector->Pages()[0]->Complete());
}

// A set of tags that must be refused, with the error expected for it. The error text has to
// contain messagePart, and invalidType tells whether the error must be a KelInvalidTypeException
// or must be another KelException.
struct BadPageCase {
    // Becomes part of the test's name, so it must be unique among the cases and consist of letters
    // and digits.
    const char* name;
    std::vector<std::shared_ptr<ITag>> tags;
    bool inPage;
    std::string messagePart;
    bool invalidType;
};

class PageCollectorBadPages : public ::testing::TestWithParam<BadPageCase> {};

TEST_P(PageCollectorBadPages, AreRefusedAtTheirFirstData) {
    const BadPageCase& bad = GetParam();
    PageCollector collector;
    Send(collector, CommandId::StartStack);
    // Without the start of a page, the tags and the data arrive directly at stack level.
    if (bad.inPage) Send(collector, CommandId::StartPage);
    // These calls stand outside the try block: even a faulty tag has to be accepted at first, and
    // the refusal comes with the data.
    for (const auto& tag : bad.tags) SendTag(collector, tag);
    try {
        SendBytes(collector, {1, 2, 3});
        ADD_FAILURE() << "accepted the data";
    } catch (const KelException& e) {
        EXPECT_NE(std::string(e.what()).find(bad.messagePart), std::string::npos) << e.what();
        EXPECT_EQ(dynamic_cast<const KelInvalidTypeException*>(&e) != nullptr, bad.invalidType) << e.TypeName();
    }
    // The collector must still take the end of the stack after a refusal, and must not turn the
    // refused data into a page.
    Send(collector, CommandId::EndStack);
    EXPECT_TRUE(collector.Pages().empty());
}

const std::vector<std::shared_ptr<ITag>> kGreyPage = {IntTag(PageTags::ImageWidth, 4), IntTag(PageTags::ImageLength, 2),
                                                      IntTag(PageTags::BitsPerSample, 8),
                                                      IntTag(PageTags::Photometric, 1)};

// Copies the list but shares its tag objects with kGreyPage. The extra tag is sent last, so it
// replaces an earlier one with the same id.
std::vector<std::shared_ptr<ITag>> GreyPageWith(std::shared_ptr<ITag> tag) {
    std::vector<std::shared_ptr<ITag>> tags = kGreyPage;
    tags.push_back(std::move(tag));
    return tags;
}

// WidthAsText sends the width 4 as a number and then as text under the same id; the expected error
// concerns the text, so the later tag counts. The cases with photometric 3 and with width 0
// override a valid value in the same way.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageCollectorBadPages,
    ::testing::Values(BadPageCase{"OutsideAPage", kGreyPage, false, "outside a page", false},
                      BadPageCase{"NoWidth",
                                  {IntTag(PageTags::ImageLength, 2), IntTag(PageTags::Photometric, 1)},
                                  true,
                                  "image width tag (0x100)",
                                  false},
                      BadPageCase{"NoPhotometric",
                                  {IntTag(PageTags::ImageWidth, 4), IntTag(PageTags::ImageLength, 2)},
                                  true,
                                  "photometric",
                                  false},
                      BadPageCase{"WidthAsText", GreyPageWith(std::make_shared<TagString>(PageTags::ImageWidth, "4")),
                                  true, "0x100 (image width) holds no whole number", true},
                      BadPageCase{"Palette", GreyPageWith(IntTag(PageTags::Photometric, 3)), true, "Palette8", false},
                      BadPageCase{"NoRows", GreyPageWith(IntTag(PageTags::ImageWidth, 0)), true, "width: 0", false},
                      BadPageCase{"SideFive", GreyPageWith(IntTag(PageTags::PageSide, 5)), true, "page side", false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PageCollector, EachLevelStartsWithTheTagsAroundItAndDropsItsOwn) {
    PageCollector collector;
    Send(collector, CommandId::StartStack);
    // Set before a page starts, so the resolutions belong to the stack and are found again in
    // pages of both page levels below.
    SendTag(collector, std::make_shared<Tag<Rational>>(PageTags::XResolution, Rational(200, 1)));
    SendTag(collector, std::make_shared<Tag<Rational>>(PageTags::YResolution, Rational(100, 1)));
    Send(collector, CommandId::StartPage);
    SendSmallPageTags(collector);
    SendTag(collector, IntTag(PageTags::SheetNumber, 4));
    // Two zones in one page; the second overrides the height for itself only.
    Send(collector, CommandId::StartZone);
    SendBytes(collector, {1, 2, 3, 4, 5, 6, 7, 8});
    Send(collector, CommandId::EndZone);
    Send(collector, CommandId::StartZone);
    // The width of 4 still comes from the page level, so this zone needs 4 * 1 = 4 bytes instead
    // of 8.
    SendTag(collector, IntTag(PageTags::ImageLength, 1));
    SendBytes(collector, {9, 10, 11, 12});
    Send(collector, CommandId::EndZone);
    Send(collector, CommandId::StartZone);  // no data: no page
    Send(collector, CommandId::EndZone);
    Send(collector, CommandId::EndPage);
    // The next page has the stack's tags only.
    Send(collector, CommandId::StartPage);
    SendTag(collector, IntTag(PageTags::ImageWidth, 1));
    SendTag(collector, IntTag(PageTags::ImageLength, 1));
    SendTag(collector, IntTag(PageTags::Photometric, 0));
    // No zone is open here: data may come at page level, and the end of the page then completes
    // the image. A single pixel of one bit still takes a whole byte.
    SendBytes(collector, {0x80});
    Send(collector, CommandId::EndPage);
    Send(collector, CommandId::EndStack);

    const auto& pages = collector.Pages();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0]->Height(), 2);
    EXPECT_EQ(pages[1]->Height(), 1);
    // This is the last of the bytes 9 to 12, so the second zone began with empty pixels instead of
    // adding to the first zone's.
    EXPECT_EQ(pages[1]->Row(0)[3], 12);
    EXPECT_EQ(pages[1]->SheetNumber(), 4);
    EXPECT_EQ(pages[1]->XResolution(), Rational(200, 1));
    // Sheet number 4 was set inside the first page and ended with it; a page without that tag
    // reports 0.
    EXPECT_EQ(pages[2]->SheetNumber(), 0);
    EXPECT_EQ(pages[2]->Format(), ColorFormat::BlackWhite0);  // bits and samples default to 1
    EXPECT_EQ(pages[2]->YResolution(), Rational(100, 1));
    // Two resolution tags come from the stack and three tags from the page itself. Defaults for
    // missing tags are not added to the list.
    EXPECT_EQ(pages[2]->Tags().size(), 5u);
}

TEST(PageCollector, ADiscardedPageIsNeverHandedOn) {
    PageCollector collector;
    int handed = 0;
    collector.SetPageCompleted([&](std::shared_ptr<PageImage>) { ++handed; });
    Send(collector, CommandId::StartPage);
    SendSmallPageTags(collector);
    SendBytes(collector, {1, 2, 3});
    collector.DiscardOpenPage();
    // Three of the 8 bytes had arrived when the page was discarded. The end of the page still
    // follows, and must find nothing to keep or to hand on.
    Send(collector, CommandId::EndPage);
    EXPECT_EQ(handed, 0);
    EXPECT_TRUE(collector.Pages().empty());
}

TEST(PageCollector, PagesOfAnOpenStackCannotBeCleared) {
    PageCollector collector;
    Send(collector, CommandId::StartStack);
    Send(collector, CommandId::StartPage);
    SendSmallPageTags(collector);
    SendBytes(collector, {1, 2, 3, 4, 5, 6, 7, 8});
    Send(collector, CommandId::EndPage);
    EXPECT_TRUE(collector.StackOpen());
    // The page itself has already ended, so it is the open stack that forbids clearing.
    EXPECT_THROW(collector.ClearPages(), InvalidOperationError);
    Send(collector, CommandId::EndStack);
    EXPECT_FALSE(collector.StackOpen());
    collector.ClearPages();
    EXPECT_TRUE(collector.Pages().empty());
}

TEST(PageCollector, AHandlerThatThrowsLeavesThePageKeptAndTheLevelEnded) {
    PageCollector collector;
    collector.SetPageCompleted([](std::shared_ptr<PageImage>) { throw KelPaperJamException("from the handler"); });
    Send(collector, CommandId::StartStack);
    Send(collector, CommandId::StartPage);
    SendSmallPageTags(collector);
    SendBytes(collector, {1, 2, 3, 4, 5, 6, 7, 8});
    // The page was not ended by a command of its own, so the end of the stack has to complete it,
    // and the handler runs inside this call. Its exception reaches the sender, yet the page stays
    // kept and the stack counts as closed.
    EXPECT_THROW(Send(collector, CommandId::EndStack), KelPaperJamException);
    EXPECT_EQ(collector.Pages().size(), 1u);
    EXPECT_FALSE(collector.StackOpen());
}

}  // namespace
}  // namespace Kelvane
