// The virtual scanner driver module: the entry that answers every message of its root driver and
// of the stack, page and zone sub-drivers that the SDK opens for it. The paper path and the
// connected devices of a scanner live in its root driver's private data; the settings live in each
// driver's tags (a sub-driver starts with a copy of its parent's).
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "AreaPreview.h"
#include "DeviceList.h"
#include "Feeder.h"
#include "Models.h"
#include "PageDelivery.h"
#include "ScannerTags.h"
#include "TagIo.h"
#include <virtualscanner/virtualscanner_tags.h>
#include <kelsdk/kel_driver_entry.hpp>
#include <kelsdk/kel_driver_helpers.hpp>
#include <kelsdk/kel_driver_sdk.h>

namespace virtualscanner {
namespace {

constexpr const char* kDriverName = "virtualscanner";
constexpr const char* kConfigModelEntry = "Model";
enum { kStringProduct = 1, kStringTransport = 2, kStringModel = 3 };

// What one scanner holds beyond its settings: owned by the root driver, created in its
// KEL_DRV_OPEN and deleted in its KEL_DRV_CLOSE (after every sub-driver has closed).
struct ScannerState {
    Feeder feeder;
    std::vector<Device> devices;
    std::optional<SheetSide> page;  // the side of the open page
    bool zoneOpened = false;        // the open page's one zone has been started
    RepeatedContent repeated;       // the rows delivered again while VS_TAG_REPEAT_CONTENT is set
};

ScannerState& StateOf(intptr_t drv) {
    auto* state = static_cast<ScannerState*>(KelDrvGetPrivate(KelDrvGetRoot(drv)));
    if (state == nullptr) throw CodeError(KEL_PACKED(KEL_ERR_NOTOPEN));
    return *state;
}

int32_t Report(intptr_t drv, const Failure& failure) {
    // Without its description the code still tells what failed.
    static_cast<void>(KelDrvSetErrorDescription(drv, failure.detail, failure.description.c_str()));
    return KEL_PACK_ERROR(failure.error, failure.detail);
}

// ---- Devices -------------------------------------------------------------------------------------

void RefreshDevices(intptr_t root, ScannerState& state) {
    state.devices = ReadConnectedDevices();
    std::vector<std::string> identities;
    for (const Device& device : state.devices) identities.push_back(device.Identity());
    std::vector<const char*> texts;
    for (const std::string& identity : identities) texts.push_back(identity.c_str());
    Checked(KelDrvDeclareChoiceList(root, VS_TAG_CONNECTED_DEVICE, static_cast<int32_t>(texts.size()), texts.data()));
}

bool IsConnected(const ScannerState& state, const std::string& identity) {
    return std::any_of(state.devices.begin(), state.devices.end(),
                       [&](const Device& device) { return device.Identity() == identity; });
}

// The chosen device must be connected; with none chosen, the first connected one is taken.
std::optional<Failure> CheckDevice(intptr_t root, ScannerState& state) {
    RefreshDevices(root, state);
    if (state.devices.empty())
        return Failure{KEL_ERR_NODEV, VS_DETAIL_NO_DEVICE,
                       "No scanner is connected (devices: " + DeviceSourceText() + ")"};
    const std::string chosen = ReadText(root, VS_TAG_CONNECTED_DEVICE);
    if (chosen.empty()) {
        WriteText(root, VS_TAG_CONNECTED_DEVICE, state.devices.front().Identity());
    } else if (!IsConnected(state, chosen)) {
        return Failure{KEL_ERR_NODEV, VS_DETAIL_DEVICE_GONE, "The scanner " + chosen + " is not connected"};
    }
    return std::nullopt;
}

// ---- Paper -----------------------------------------------------------------------------------------

// New paper: as many sheets as the sheet count says. The faults that the reload clears have their
// tags set back, so that the next stack scans again.
void Reload(intptr_t root, ScannerState& state) {
    const intptr_t capacity = kModels[ModelIndexOf(root)].feederCapacity;
    intptr_t sheets = ReadLong(root, VS_TAG_SHEET_COUNT);
    if (sheets > capacity) WriteLong(root, VS_TAG_SHEET_COUNT, sheets = capacity);
    switch (state.feeder.Load(static_cast<int32_t>(sheets))) {
        case Feeder::Fault::Jam: WriteLong(root, VS_TAG_JAM_AT_SHEET, 0); break;
        case Feeder::Fault::DoubleFeed: WriteLong(root, VS_TAG_DOUBLE_FEED_AT_SHEET, 0); break;
        case Feeder::Fault::None: break;
    }
    WriteLong(root, VS_TAG_FEEDER_EMPTY, 0);
}

// The settings that decide the next side: source and duplex as `drv` has them, the state of the
// device as the root keeps it.
FeedSettings FeedSettingsOf(intptr_t drv) {
    const intptr_t root = KelDrvGetRoot(drv);
    FeedSettings settings;
    settings.flatbed = ReadLong(drv, VS_TAG_SOURCE) == VS_SOURCE_FLATBED;
    settings.duplex = ReadLong(drv, VS_TAG_DUPLEX) != 0 && kModels[ModelIndexOf(drv)].duplex;
    settings.feederEmpty = ReadLong(root, VS_TAG_FEEDER_EMPTY) != 0;
    settings.coverOpen = ReadLong(root, VS_TAG_COVER_OPEN) != 0;
    settings.jamAtSheet = static_cast<int32_t>(ReadLong(root, VS_TAG_JAM_AT_SHEET));
    settings.doubleFeedAtSheet = static_cast<int32_t>(ReadLong(root, VS_TAG_DOUBLE_FEED_AT_SHEET));
    return settings;
}

// ---- Tags ------------------------------------------------------------------------------------------

// Messages that leave the tag's current value as it is.
bool IsReadMessage(int32_t msg) {
    return KelIsTagGetMessage(msg) || KelIsChoiceMessage(msg) || msg == KEL_TAG_SAVE_VALUE ||
           msg == KEL_TAG_FLUSH_VALUE;
}

// The one value that a write of a single-valued tag carries (a many-valued write of one value
// included), if the message carries one.
std::optional<intptr_t> WrittenValue(int32_t msg, intptr_t param1, intptr_t param2) {
    if (msg == KEL_TAG_SET_LONG) return param2;
    if (!KelIsTagSetManyMessage(msg) || KelParamIndex(param1) != 1 || param2 == 0) return std::nullopt;
    switch (msg) {
        case KEL_TAG_SET_LONG_MANY: return *reinterpret_cast<const intptr_t*>(param2);
        case KEL_TAG_SET_SHORT_MANY: return *reinterpret_cast<const int16_t*>(param2);
        default: return *reinterpret_cast<const uint8_t*>(param2);
    }
}

void AfterDeviceWrite(intptr_t root, int32_t tag) {
    ScannerState& state = StateOf(root);
    switch (tag) {
        case VS_TAG_SHEET_COUNT: Reload(root, state); break;
        case VS_TAG_LOAD_SHEETS:
            if (ReadLong(root, VS_TAG_LOAD_SHEETS) != 0) {
                Reload(root, state);
                WriteLong(root, VS_TAG_LOAD_SHEETS, 0);
            }
            break;
        case VS_TAG_JAM_AT_SHEET:
            if (ReadLong(root, tag) == 0) state.feeder.Clear(Feeder::Fault::Jam);
            break;
        case VS_TAG_DOUBLE_FEED_AT_SHEET:
            if (ReadLong(root, tag) == 0) state.feeder.Clear(Feeder::Fault::DoubleFeed);
            break;
        default: break;
    }
}

int32_t TagMessage(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    const int32_t tag = KelParamTag(param1);
    if (!IsOwnTag(tag)) return KelDrvDefaultProc(drv, msg, param1, param2);
    // The paper and the device are one for the whole chain, whatever level is asked.
    const intptr_t target = IsDeviceTag(tag) ? KelDrvGetRoot(drv) : drv;
    if (msg == KEL_CHOICE_GET_COUNT && tag == VS_TAG_CONNECTED_DEVICE) RefreshDevices(target, StateOf(target));
    if (IsReadMessage(msg)) return KelDrvDefaultProc(target, msg, param1, param2);

    if (IsScalarTag(tag)) {
        // One value each: announcing another length, or writing several values, is refused.
        if (msg == KEL_TAG_SET_LENGTH) return param2 == 1 ? 0 : KEL_PACKED(KEL_ERR_PARAM);
        const std::optional<intptr_t> value = WrittenValue(msg, param1, param2);
        if (KelIsTagSetManyMessage(msg) && !value) return KEL_PACKED(KEL_ERR_PARAM);
        if (value) {
            if (const auto refused = CheckWrite(target, tag, *value)) return Report(target, *refused);
        }
    }
    const PageExtent before = PageOf(target);
    const int32_t code = KelDrvDefaultProc(target, msg, param1, param2);
    if (code < 0) return code;
    if (IsDeviceTag(tag)) {
        AfterDeviceWrite(target, tag);
    } else {
        const bool isRoot = Checked(KelDrvGetDepth(target)) == KEL_DRV_DEPTH_ROOT;
        if (Normalise(target, tag, before, isRoot)) Reload(target, StateOf(target));
    }
    return code;
}

// ---- Life cycle ------------------------------------------------------------------------------------

int32_t OpenRoot(intptr_t drv) {
    auto state = std::make_unique<ScannerState>();
    DeclareTags(drv);
    RefreshDevices(drv, *state);
    state->feeder.Load(static_cast<int32_t>(ReadLong(drv, VS_TAG_SHEET_COUNT)));
    return kelsdk::AdoptPrivate(drv, std::move(state));
}

void CloseRoot(intptr_t drv) { static_cast<void>(kelsdk::TakePrivate<ScannerState>(drv)); }  // freed here

// The model stored for this driver in the configuration store (SetScannerModel writes it).
void ApplyConfiguredModel(intptr_t root) {
    char stored[256] = {};
    if (KelEnvGet(0, kDriverName, kConfigModelEntry, stored, sizeof stored) <= 0) return;  // none stored
    const auto index = FindModel(stored);
    if (!index) return;  // not a model of this driver: the current one stays
    const PageExtent before = PageOf(root);
    WriteText(root, VS_TAG_MODEL, std::string(kModels[*index].name));
    if (Normalise(root, VS_TAG_MODEL, before, true)) Reload(root, StateOf(root));
}

int32_t PageLoaded(intptr_t drv, intptr_t flags, intptr_t result) {
    if (result == 0) return KEL_PACKED(KEL_ERR_PARAM);
    const intptr_t root = KelDrvGetRoot(drv);
    const ScannerState& state = StateOf(root);
    const Model& model = kModels[ModelIndexOf(root)];
    // Flags 0 ask the current source; otherwise flatbed (1), feeder (2) and duplex (4) may be combined.
    bool flatbed = (flags & 1) != 0;
    bool feeder = (flags & 6) != 0;
    if (flags == 0) {
        flatbed = ReadLong(root, VS_TAG_SOURCE) == VS_SOURCE_FLATBED;
        feeder = !flatbed;
    }
    const bool loaded =
        (flatbed && model.flatbed && state.feeder.FlatbedHasPage()) ||
        (feeder && model.feeder && state.feeder.FeederHasSheet(ReadLong(root, VS_TAG_FEEDER_EMPTY) != 0));
    *reinterpret_cast<int32_t*>(result) = loaded ? KEL_PAGE_LOADED : KEL_PAGE_NOT_LOADED;
    return 0;
}

// The unit of a tag's values, for the tags that have one.
const char* TagUnit(int32_t tag) {
    switch (tag) {
        case VS_TAG_X_RESOLUTION:
        case VS_TAG_Y_RESOLUTION: return "dpi";
        case VS_TAG_CUSTOM_PAGE_WIDTH:
        case VS_TAG_CUSTOM_PAGE_HEIGHT:
        case VS_TAG_AREA_LEFT:
        case VS_TAG_AREA_TOP:
        case VS_TAG_AREA_WIDTH:
        case VS_TAG_AREA_HEIGHT: return "1/1000 in";
        case VS_TAG_PAPER_TINT:
        case VS_TAG_UNEVEN_LIGHT:
        case VS_TAG_SENSOR_NOISE: return "%";
        case VS_TAG_SKEW: return "1/10 degree";
        default: return nullptr;
    }
}

int32_t DriverString(intptr_t drv, int32_t msg, intptr_t id, intptr_t text) {
    if ((id & ~intptr_t{0xFFFF}) == KEL_DRV_STRING_TAG_UNIT) {
        const char* unit = TagUnit(static_cast<int32_t>(id & 0xFFFF));
        return unit != nullptr ? kelsdk::AnswerDriverString(text, unit) : KelDrvDefaultProc(drv, msg, id, text);
    }
    switch (id) {
        case kStringProduct: return kelsdk::AnswerDriverString(text, "Kelvane Virtual Scanner");
        case kStringTransport:
            return kelsdk::AnswerDriverString(text, kModels[ModelIndexOf(KelDrvGetRoot(drv))].transport);
        case kStringModel: return kelsdk::AnswerDriverString(text, kModels[ModelIndexOf(KelDrvGetRoot(drv))].name);
        default: return KelDrvDefaultProc(drv, msg, id, text);
    }
}

// ---- Dialogs (answered without a window) -----------------------------------------------------------

int32_t DialogAnswer(intptr_t root) {
    if (ReadLong(root, VS_TAG_DIALOG_ANSWER) == 0) return 0;
    return Report(root, Failure{KEL_ERR_CANCEL, VS_DETAIL_CANCELLED, "The dialog was cancelled"});
}

// The configuration dialog: choosing OK with no connected device chosen takes the first one, as a
// user picking from the list would.
void Configure(intptr_t root) {
    ScannerState& state = StateOf(root);
    RefreshDevices(root, state);
    if (!state.devices.empty() && !IsConnected(state, ReadText(root, VS_TAG_CONNECTED_DEVICE)))
        WriteText(root, VS_TAG_CONNECTED_DEVICE, state.devices.front().Identity());
}

// The area dialog shows its preview through the paint callback, when one is set.
void PaintArea(intptr_t root) {
    KelAreaDialogCallback callback = nullptr;
    Checked(KelDrvGetAreaDialogCallback(root, &callback, nullptr));
    if (callback == nullptr) return;
    AreaPreview preview = RenderAreaPreview(ReadImageSettings(root));
    KelPaintSurface surface{};
    Checked(KelDrvInitPaintSurface(&surface, preview.pixels.data(), AreaPreview::kWidth, AreaPreview::kHeight));
    // The first rectangle is the page, the second the scan area. What the callback answers does
    // not change the dialog's answer.
    static_cast<void>(KelDrvPaintArea(root, &surface, preview.pageRect.data(), preview.areaRect.data()));
}

int32_t Dialog(intptr_t drv, int32_t msg) {
    const intptr_t root = KelDrvGetRoot(drv);
    if (msg == KEL_DRV_AREA_DIALOG) PaintArea(root);
    const int32_t answer = DialogAnswer(root);
    if (answer == 0 && msg == KEL_DRV_CONFIGURE) Configure(root);
    return answer;
}

// ---- Stack, page, zone, data ----------------------------------------------------------------------

// The level that each pipeline message belongs to: the depth of the driver it must reach.
std::optional<Failure> CheckLevel(intptr_t drv, int32_t msg, int32_t depth) {
    const int32_t actual = Checked(KelDrvGetDepth(drv));
    if (actual == depth) return std::nullopt;
    static constexpr const char* kRule[] = {
        "A start of stack must go to the root driver", "A start of page must go to an open stack",
        "A start of zone must go to an open page", "A start of data must go to an open zone"};
    return Failure{KEL_ERR_NOTOPEN, VS_DETAIL_NOT_OPEN,
                   std::string(kRule[depth]) + " (message " + std::to_string(msg) + " reached a driver of depth " +
                       std::to_string(actual) + ")"};
}

int32_t StartStack(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    ScannerState& state = StateOf(drv);
    if (auto failure = CheckDevice(drv, state)) return Report(drv, *failure);
    const FeedSettings settings = FeedSettingsOf(drv);
    state.feeder.BeginStack();
    state.page.reset();
    if (settings.coverOpen)
        return Report(drv, Failure{KEL_ERR_COVER, VS_DETAIL_COVER_OPEN, "The scanner cover is open: close it to scan"});
    if (!settings.flatbed) {
        if (auto stopped = state.feeder.FaultFailure()) return Report(drv, *stopped);
        if (!state.feeder.FeederHasSheet(settings.feederEmpty))
            return Report(drv,
                          Failure{KEL_ERR_NOPAGE, VS_DETAIL_FEEDER_EMPTY, "The feeder is empty: load paper to scan"});
    }
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

int32_t StartPage(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    ScannerState& state = StateOf(drv);
    const FeedSettings settings = FeedSettingsOf(drv);
    auto next = state.feeder.Next(settings);
    if (const auto* failure = std::get_if<Failure>(&next)) return Report(drv, *failure);
    const int32_t code = KelDrvDefaultProc(drv, msg, param1, param2);
    if (code < 0) return code;  // no page opened: the side is still to come
    const SheetSide side = std::get<SheetSide>(next);
    state.feeder.Commit(side, settings.duplex);
    state.page = side;
    state.zoneOpened = false;
    return code;
}

int32_t StartZone(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    ScannerState& state = StateOf(drv);
    if (state.zoneOpened)
        return Report(
            drv, Failure{KEL_ERR_ENDPAGE, VS_DETAIL_ONE_ZONE,
                         "A page of the virtual scanner has one zone, its scan area: end the page for the next side"});
    const int32_t code = KelDrvDefaultProc(drv, msg, param1, param2);
    if (code >= 0) state.zoneOpened = true;
    return code;
}

int32_t StartData(intptr_t drv) {
    ScannerState& state = StateOf(drv);
    if (!state.page) throw CodeError(KEL_PACKED(KEL_ERR_NOTOPEN));  // a zone always has its page
    const bool repeat = ReadLong(KelDrvGetRoot(drv), VS_TAG_REPEAT_CONTENT) != 0;
    if (!repeat) state.repeated = {};
    return DeliverPage(drv, ReadImageSettings(drv), *state.page, repeat ? &state.repeated : nullptr);
}

// A zone sends its page tags again; at any other level the message travels on.
int32_t ForwardTags(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    const ScannerState& state = StateOf(drv);
    if (Checked(KelDrvGetDepth(drv)) != KEL_DRV_DEPTH_ZONE || !state.page)
        return KelDrvDefaultProc(drv, msg, param1, param2);
    return SendPageTags(drv, ReadImageSettings(drv), *state.page);
}

int32_t Pipeline(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    const int32_t depth = msg == KEL_DRV_START_STACK  ? KEL_DRV_DEPTH_ROOT
                          : msg == KEL_DRV_START_PAGE ? KEL_DRV_DEPTH_STACK
                          : msg == KEL_DRV_START_ZONE ? KEL_DRV_DEPTH_PAGE
                                                      : KEL_DRV_DEPTH_ZONE;
    if (auto failure = CheckLevel(drv, msg, depth)) return Report(drv, *failure);
    switch (msg) {
        case KEL_DRV_START_STACK: return StartStack(drv, msg, param1, param2);
        case KEL_DRV_START_PAGE: return StartPage(drv, msg, param1, param2);
        case KEL_DRV_START_ZONE: return StartZone(drv, msg, param1, param2);
        default: return StartData(drv);
    }
}

int32_t EndMessage(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    const int32_t depth = Checked(KelDrvGetDepth(drv));
    ScannerState& state = StateOf(drv);
    // The SDK ends the sub-driver inside this call; the state belongs to the root and stays.
    const int32_t code = KelDrvDefaultProc(drv, msg, param1, param2);
    if (msg == KEL_DRV_END_STACK && depth == KEL_DRV_DEPTH_STACK) {
        state.feeder.EndStack();
        state.page.reset();
    } else if (msg == KEL_DRV_END_PAGE && depth == KEL_DRV_DEPTH_PAGE) {
        state.page.reset();
    }
    return code;
}

int32_t Dispatch(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    switch (msg) {
        case KEL_DRV_OPEN:
            // A sub-driver arrives with its parent's tags and choices already declared.
            return param1 == 0 ? OpenRoot(drv) : KelDrvDefaultProc(drv, msg, param1, param2);
        case KEL_DRV_CLOSE:
            if (Checked(KelDrvGetDepth(drv)) == KEL_DRV_DEPTH_ROOT) CloseRoot(drv);
            return 0;
        case KEL_DRV_INIT:
            if (Checked(KelDrvGetDepth(drv)) == KEL_DRV_DEPTH_ROOT) {
                ApplyConfiguredModel(drv);
                RefreshDevices(drv, StateOf(drv));
            }
            return KelDrvDefaultProc(drv, msg, param1, param2);
        case KEL_DRV_PAGELOADED: return PageLoaded(drv, param1, param2);
        case KEL_DRV_GETSTRING: return DriverString(drv, msg, param1, param2);
        case KEL_DRV_START_STACK:
        case KEL_DRV_START_PAGE:
        case KEL_DRV_START_ZONE:
        case KEL_DRV_START_DATA: return Pipeline(drv, msg, param1, param2);
        case KEL_DRV_END_STACK:
        case KEL_DRV_END_PAGE:
        case KEL_DRV_END_ZONE: return EndMessage(drv, msg, param1, param2);
        case KEL_DRV_FORWARD_TAGS: return ForwardTags(drv, msg, param1, param2);
        default:
            if (KelIsDialogMessage(msg)) return Dialog(drv, msg);
            if (KelIsTagMessage(msg)) return TagMessage(drv, msg, param1, param2);
            return KelDrvDefaultProc(drv, msg, param1, param2);
    }
}

// The one entry of the module: no exception leaves it.
int32_t KELAPI VirtualScannerEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) noexcept {
    return kelsdk::GuardedEntry([&] { return Dispatch(drv, msg, param1, param2); });
}

}  // namespace
}  // namespace virtualscanner

KEL_DRIVER_MODULE("virtualscanner", virtualscanner::VirtualScannerEntry, 1, 1, 0, 0, 0,
                  VIRTUALSCANNER_MODEL_DESCRIPTIONS);
