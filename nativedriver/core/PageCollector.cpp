/*
 * Keeps a stack of tag sets, one per open level, and at most one page in assembly. Start and end
 * commands first complete that page, then adjust the levels, then run the callback and pass the
 * command on. Data opens a page from the innermost tag set when none is open and appends to it up
 * to the size computed then. The order matters: a completed page takes its tags from the innermost
 * level, which must still be there.
 */
#include "core/PageCollector.h"

#include "core/Exceptions.h"
#include "core/PageTags.h"
#include "core/Tag.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <typeinfo>
#include <utility>

namespace Kelvane {

namespace {

// A level's number is also its index in m_Levels, so a level is open when m_Levels holds more sets
// than its number; index 0 is the set outside any stack.
constexpr size_t kStackLevel = 1;
constexpr size_t kPageLevel = 2;
constexpr size_t kZoneLevel = 3;

struct LevelCommand {
    size_t level;
    bool start;
};

// None for commands that do not touch the levels; those leave the page in assembly open.
std::optional<LevelCommand> LevelCommandOf(CommandId commandId) {
    switch (commandId) {
        case CommandId::StartStack: return LevelCommand{kStackLevel, true};
        case CommandId::StartPage: return LevelCommand{kPageLevel, true};
        case CommandId::StartZone: return LevelCommand{kZoneLevel, true};
        case CommandId::EndStack: return LevelCommand{kStackLevel, false};
        case CommandId::EndPage: return LevelCommand{kPageLevel, false};
        case CommandId::EndZone: return LevelCommand{kZoneLevel, false};
        default: return std::nullopt;
    }
}

// The pointer is borrowed from the set and is valid only while the set holds that tag.
const ITag* FindTag(const std::vector<std::shared_ptr<ITag>>& tags, TagId id) {
    const auto found = std::find_if(tags.begin(), tags.end(), [id](const auto& tag) { return tag->TagId() == id; });
    return found == tags.end() ? nullptr : found->get();
}

// The whole-number value of a page tag, none when the page has no such tag.
std::optional<int32_t> IntegerTag(const std::vector<std::shared_ptr<ITag>>& tags, TagId id, const char* name) {
    const ITag* tag = FindTag(tags, id);
    if (tag == nullptr) return std::nullopt;
    const std::optional<int32_t> value = tag->ValueAsInt32(0);
    // A tag that is present but unreadable is an error, not an absent tag, so callers' defaults do
    // not hide it.
    if (!value)
        throw KelInvalidTypeException(
            fmt::format("Page tag {0:#x} ({1}) holds no whole number: {2}", id, name, tag->ToString()));
    return value;
}

int32_t RequiredIntegerTag(const std::vector<std::shared_ptr<ITag>>& tags, TagId id, const char* name) {
    const std::optional<int32_t> value = IntegerTag(tags, id, name);
    if (!value) throw KelException(fmt::format("The page came without its {0} tag ({1:#x})", name, id));
    return *value;
}

// A resolution in dots per inch: a Rational tag, or a whole number; 0/1 when the page has none.
Rational ResolutionTag(const std::vector<std::shared_ptr<ITag>>& tags, TagId id, const char* name) {
    const ITag* tag = FindTag(tags, id);
    if (tag == nullptr) return Rational(0, 1);
    // The type is tested first because any_cast throws std::bad_any_cast on another type, which is
    // not a KelException.
    if (tag->ValueType() == typeid(Rational) && tag->Length() > 0) return std::any_cast<Rational>(tag->Value());
    // A whole number such as 300 becomes 300/1.
    if (const std::optional<int32_t> dotsPerInch = tag->ValueAsInt32(0)) return Rational(*dotsPerInch, 1);
    throw KelInvalidTypeException(
        fmt::format("Page tag {0:#x} ({1}) holds no resolution: {2}", id, name, tag->ToString()));
}

SheetSide SideTag(const std::vector<std::shared_ptr<ITag>>& tags) {
    // A page without the tag counts as a front side; the range check comes before the cast so that
    // no other number becomes a SheetSide.
    const int32_t side = IntegerTag(tags, PageTags::PageSide, "page side").value_or(0);
    if (side != static_cast<int32_t>(SheetSide::Front) && side != static_cast<int32_t>(SheetSide::Back))
        throw KelException(fmt::format("Page tag {0:#x} (page side) holds {1}: 0 (front) or 1 (back) expected",
                                       PageTags::PageSide, side));
    return static_cast<SheetSide>(side);
}

}  // namespace

// A page in assembly: its layout, fixed by the tags in force at its first data, and the bytes so far.
struct PageCollector::OpenPage {
    int32_t width = 0;
    int32_t height = 0;
    ColorFormat format;
    // At least 1 once the page is open, since a width below 1 is refused; CompleteOpenPage divides
    // by it.
    size_t bytesPerRow = 0;
    // The upper limit for bytes, checked by OnPutData before each append.
    size_t byteSize = 0;
    Rational xResolution;
    Rational yResolution;
    SheetSide side = SheetSide::Front;
    int32_t sheet = 0;
    std::vector<uint8_t> bytes;
};

// Starts with the one empty set of level 0. EndLevel is called with levels from 1 up, so this set
// is not popped and m_Levels.back() is valid.
PageCollector::PageCollector() : m_Levels(1) {}
// Defined here, where OpenPage is a complete type, as the unique_ptr member needs for deletion.
PageCollector::~PageCollector() = default;

void PageCollector::SetPageCompleted(PageCompletedHandler handler) { m_PageCompleted = std::move(handler); }

void PageCollector::ClearPages() {
    if (m_StackOpen) throw InvalidOperationError("The pages of an open stack cannot be cleared");
    m_Pages.clear();
}

void PageCollector::DropPagesFrom(size_t first) noexcept {
    // The test keeps the iterator within the vector; an index at or past the end drops nothing.
    if (first < m_Pages.size()) m_Pages.erase(m_Pages.begin() + static_cast<std::ptrdiff_t>(first), m_Pages.end());
}

// Levels, tags and the open-stack flag stay as they are, so the end commands that follow find no
// page to complete but still close their levels.
void PageCollector::DiscardOpenPage() noexcept { m_Open.reset(); }

KelObject PageCollector::OnKelMain(CommandId commandId, const KelObject& payload) {
    if (const std::optional<LevelCommand> command = LevelCommandOf(commandId)) {
        // The state is settled before the handler runs, so that a handler that throws leaves the
        // collector ready for the next command.
        const std::shared_ptr<PageImage> completed = CompleteOpenPage();
        if (command->start)
            StartLevel(command->level);
        else
            EndLevel(command->level);
        if (command->level == kStackLevel) m_StackOpen = command->start;
        // There is no page when none was in assembly, for example at the start of a stack or the
        // end of a page whose zone already completed it.
        if (completed && m_PageCompleted) m_PageCompleted(completed);
    }
    return VarnDriver::OnKelMain(commandId, payload);
}

bool PageCollector::OnPutData(const std::shared_ptr<IData>& data) {
    if (data) {
        const std::span<const uint8_t> bytes = std::as_const(*data).PassedData();
        // An empty block does not open a page, though it still passes on to the linked drivers.
        if (!bytes.empty()) {
            if (!m_Open) OpenPageFromTags();
            std::vector<uint8_t>& page = m_Open->bytes;
            // Cannot wrap around, because no append goes past byteSize. With 100 bytes expected
            // and 90 held, 10 are left and a block of 20 is refused whole, leaving the page open
            // with its 90.
            const size_t left = m_Open->byteSize - page.size();
            if (bytes.size() > left)
                throw KelException(fmt::format(
                    "A data block of {0} bytes goes past the end of the page: {1} of its {2} bytes are left",
                    bytes.size(), left, m_Open->byteSize));
            page.insert(page.end(), bytes.begin(), bytes.end());
        }
    }
    return VarnDriver::OnPutData(data);
}

void PageCollector::OnSetTag(const std::shared_ptr<ITag>& tag) {
    // Only the innermost set changes, so the sets of the levels around it keep their own value.
    // For a page already open this alters the tags it receives at completion, not its layout.
    TagSet& tags = m_Levels.back();
    const auto found =
        std::find_if(tags.begin(), tags.end(), [&](const auto& known) { return known->TagId() == tag->TagId(); });
    if (found != tags.end())
        *found = tag;
    else
        tags.push_back(tag);
    SendToLinkedDrivers(CommandId::SetTag, KelObject{tag});
}

void PageCollector::StartLevel(size_t level) {
    // Closes a level of the same number that was never ended, along with those inside it. A page
    // start while a page is open cuts the sets from 3 to 2, then copies the stack's set to make 3
    // again.
    EndLevel(level);
    // A level that was skipped (a zone without a page) starts like the one around it.
    while (m_Levels.size() <= level) m_Levels.push_back(m_Levels.back());
}

// Also closes deeper levels that are still open: the end of a stack drops its page and zone.
// Nothing happens when the level is not open.
void PageCollector::EndLevel(size_t level) {
    while (m_Levels.size() > level) m_Levels.pop_back();
}

void PageCollector::OpenPageFromTags() {
    // Three sets mean an open page, four an open zone. A zone started without a page passes too,
    // since StartLevel fills in the page level.
    if (m_Levels.size() <= kPageLevel) throw KelException("Image data arrived outside a page");
    const TagSet& tags = m_Levels.back();
    auto open = std::make_unique<OpenPage>();
    open->width = RequiredIntegerTag(tags, PageTags::ImageWidth, "image width");
    open->height = RequiredIntegerTag(tags, PageTags::ImageLength, "image length");
    const int32_t photometric = RequiredIntegerTag(tags, PageTags::Photometric, "photometric");
    open->format = ColorFormat(IntegerTag(tags, PageTags::SamplesPerPixel, "samples per pixel").value_or(1),
                               IntegerTag(tags, PageTags::BitsPerSample, "bits per sample").value_or(1),
                               static_cast<KelPhotometric>(photometric));
    try {
        open->bytesPerRow = PageImage::BytesPerRow(open->width, open->format);
        open->byteSize = PageImage::ByteSize(open->width, open->height, open->format);
    } catch (const ArgumentError& e) {
        // Size and format errors become KelException, the family that can travel back through a
        // native chain.
        throw KelException(fmt::format("The page cannot be collected: {0}", e.what()));
    }
    open->xResolution = ResolutionTag(tags, PageTags::XResolution, "x resolution");
    open->yResolution = ResolutionTag(tags, PageTags::YResolution, "y resolution");
    open->side = SideTag(tags);
    open->sheet = IntegerTag(tags, PageTags::SheetNumber, "sheet number").value_or(0);
    // Room for the whole page at once, so that appending blocks does not reallocate.
    open->bytes.reserve(open->byteSize);
    // Assigned last: if a tag is missing or wrong, no half-filled page stays behind and the next
    // block tries again.
    m_Open = std::move(open);
}

std::shared_ptr<PageImage> PageCollector::CompleteOpenPage() {
    // Taken out of the member first, so the page is no longer in assembly even if a step below
    // throws.
    const std::unique_ptr<OpenPage> open = std::move(m_Open);
    if (!open) return nullptr;
    // Only whole rows count. A bilevel page 100 pixels wide takes 13 bytes per row; if 30 bytes of
    // 10 rows arrived, that makes 2 rows, and the 4 bytes left over are dropped.
    const size_t rows = open->bytes.size() / open->bytesPerRow;
    const bool complete = rows == static_cast<size_t>(open->height);
    if (!complete) {
        // PageImage accepts only exactly rows times bytesPerRow bytes, so the partial row has to
        // go before it is built.
        open->bytes.resize(rows * open->bytesPerRow);
        open->bytes.shrink_to_fit();
    }
    auto page =
        std::make_shared<PageImage>(open->width, static_cast<int32_t>(rows), open->format, std::move(open->bytes));
    page->SetComplete(complete);
    page->SetResolution(open->xResolution, open->yResolution);
    page->SetSide(open->side);
    page->SetSheetNumber(open->sheet);
    // Copies the set, so later tags do not change the page's list; the tag objects themselves are
    // shared.
    page->SetTags(m_Levels.back());
    m_Pages.push_back(page);
    return page;
}

}  // namespace Kelvane
