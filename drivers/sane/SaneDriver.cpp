// The SANE driver module: every SANE device of the machine as a scanner of the driver chain. The
// root driver holds the SANE session, the list of devices, the open device and the state of the
// batch; its tags are the device's options and the scanner tags mapped onto them. Every tag
// message, at whatever level it arrives, is answered by the root: the device is one for the chain.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Acquisition.h"
#include "Devices.h"
#include "Failure.h"
#include "OptionTags.h"
#include "SaneLibrary.h"
#include "ScannerDevice.h"
#include "StandardTags.h"
#include "TagValues.h"
#include <sanedriver/sane_driver_tags.h>
#include <kelsdk/kel_driver_entry.hpp>
#include <kelsdk/kel_driver_helpers.hpp>
#include <kelsdk/kel_driver_sdk.h>

namespace sanedriver {
namespace {

// DriverString compares these ids with the whole id. The ids of tag strings carry the tag in their
// low 16 bits and the kind of string above them.
enum { kStringProduct = 1, kStringType = 2, kStringModel = 3 };

// These four are offered with or without an open device, so a user can still choose a scanner and
// read why none is open.
constexpr int32_t kDeviceTags[] = {SANE_TAG_SCANNER_CHOICE, SANE_TAG_CONNECTED_DEVICE, SANE_TAG_DEVICE_NAME,
                                   SANE_TAG_STATUS};

// One state per root driver: OpenRoot makes it, the root's private pointer owns it, and CloseRoot
// takes it back and frees it. The levels above keep none of their own and reach this one through
// StateOf.
struct DriverState {
    const SaneSession& session = SaneSession::Get();
    OptionNumbers numbers;
    // The last listing. OpenChosenDevice searches only this, so RefreshDevices has to run before
    // it for a newly connected scanner to be found.
    std::vector<Device> devices;
    std::unique_ptr<ScannerDevice> device;  // the chosen device, open
    std::string problem;                    // why no device is open, when none is

    // The batch. The source and resolutions are read while the device answers, never while it scans.
    bool feeder = false;
    // True only together with feeder: CaptureScanSettings does not ask about duplex for a flatbed.
    bool duplex = false;
    RAT xResolution{0, 1};
    RAT yResolution{0, 1};
    // Pages started since the start of the stack, raised by StartPage once the chain has accepted
    // the page. It limits a flatbed to one page and gives StartData the sheet and side.
    int32_t pagesInStack = 0;
    // Set when a start answers SANE_STATUS_NO_DOCS and cleared by the next start of stack. Until
    // then a feeder is reported as loaded.
    bool feederEmpty = false;
    // Holds a value only between a successful StartPage and the StartData that takes it. While it
    // is set the device has a scan begun, which must be cancelled before the device is closed or
    // the page is ended.
    std::optional<SANE_Parameters> page;  // the open page's first frame, begun by sane_start
};

// Accepts a driver of any level, since the state hangs on the root. The pointer is null before
// OpenRoot has finished and after CloseRoot, and the message is then answered as not open.
DriverState& StateOf(intptr_t drv) {
    auto* state = static_cast<DriverState*>(KelDrvGetPrivate(KelDrvGetRoot(drv)));
    if (state == nullptr) throw CodeError(KEL_PACKED(KEL_ERR_NOTOPEN));
    return *state;
}

// The description goes to the root whatever level failed, while the packed code returned carries
// both the general error and the SANE detail.
int32_t Report(intptr_t drv, const Failure& failure) {
    // Without its description the code still tells what failed.
    static_cast<void>(KelDrvSetErrorDescription(KelDrvGetRoot(drv), failure.Detail(), failure.what()));
    return KEL_PACK_ERROR(failure.Error(), failure.Detail());
}

// ---- Devices -------------------------------------------------------------------------------------

void WriteStatus(intptr_t root, DriverState& state) {
    // The order of the cases matters: without a usable session nothing else can be true, so its
    // problem comes first, then the open device, then the last reason for having none.
    std::string status;
    if (!state.session.Available())
        status = state.session.Problem();
    else if (state.device)
        status = "open: " + state.device->Info().name + " (" + std::to_string(state.devices.size()) + " connected)";
    else
        status = state.problem;
    WriteText(root, SANE_TAG_STATUS, status);
    // An empty name is written when no device is open, so the name of a closed device does not
    // linger in the tag.
    WriteText(root, SANE_TAG_DEVICE_NAME, state.device ? state.device->Info().name : std::string());
}

void RefreshDevices(intptr_t root, DriverState& state) {
    state.devices = ListDevices(state.session);
    std::vector<std::string> identities;
    for (const Device& device : state.devices) identities.push_back(device.Identity());
    // The pointers are taken in a second loop, once identities has stopped growing. Growth moves
    // the strings, and a short string keeps its text inside itself, so a pointer taken earlier
    // could dangle.
    std::vector<const char*> texts;
    for (const std::string& identity : identities) texts.push_back(identity.c_str());
    Checked(KelDrvDeclareChoiceList(root, SANE_TAG_CONNECTED_DEVICE, static_cast<int32_t>(texts.size()), texts.data()));
    // With an unavailable session the list is empty for another reason, which WriteStatus and
    // RequireDevice take from the session instead of from problem.
    if (state.devices.empty() && state.session.Available()) {
        const char* folder = std::getenv("SANE_CONFIG_DIR");
        state.problem = "SANE lists no scanner (is it plugged in and switched on? scanimage -L asks SANE directly; "
                        "its configuration is in " +
                        std::string(folder != nullptr ? folder : "/etc/sane.d") + ")";
    }
}

// Works in any state, also with no device open. The cancel comes first because it needs both the
// device and the mark that a page is pending.
void CloseDevice(DriverState& state) {
    if (state.device && state.page) state.device->Cancel();
    state.page.reset();
    state.device.reset();
}

// Without a device the earlier values stay. Called after opening, after each change of a tag and
// at the start of a stack, so that StartPage, StartData and PageLoaded need not ask a scanning
// device.
void CaptureScanSettings(DriverState& state) {
    if (!state.device) return;
    state.feeder = FeederSelected(*state.device);
    state.duplex = state.feeder && DuplexSelected(*state.device);
    state.xResolution = XResolution(*state.device);
    state.yResolution = YResolution(*state.device);
}

// Opens the device that ConnectedDevice names (the first connected one when it names none) and
// makes its options the driver's tags. A device not connected leaves none open: the start of the
// next stack says so.
void OpenChosenDevice(intptr_t root, DriverState& state) {
    const std::string chosen = ReadText(root, SANE_TAG_CONNECTED_DEVICE);
    // A name that is given but not found leaves device empty. It does not fall back to the first
    // scanner, so a batch is not run on another device than the one chosen.
    std::optional<Device> device = chosen.empty() ? std::nullopt : FindDevice(state.devices, chosen);
    if (chosen.empty() && !state.devices.empty()) device = state.devices.front();
    // Compared by SANE name. Returning here keeps the open device with its option values and any
    // page begun; going on would close and reopen it.
    if (state.device && device && state.device->Info().name == device->name) return;  // open already
    // The old device is closed before the new one is opened, and also when the chosen one is
    // absent.
    CloseDevice(state);
    if (!device) {
        // With no choice made and nothing connected, the text RefreshDevices stored stays as the
        // reason.
        if (!chosen.empty()) state.problem = "The scanner " + chosen + " is not connected";
        WriteStatus(root, state);
        return;
    }
    // The identity is the saved choice: a replug that renames the SANE device keeps it.
    WriteText(root, SANE_TAG_CONNECTED_DEVICE, device->Identity());
    // A device that refuses to open or to tell its options does not fail the caller here. The
    // reason is kept in problem, shows in the status tag, and is thrown by RequireDevice when a
    // device is really needed.
    try {
        state.device = std::make_unique<ScannerDevice>(state.session, *device);
        DeclareOptionTags(root, *state.device, state.numbers);
        RefreshStandardTags(root, *state.device);
        CaptureScanSettings(state);
    } catch (const Failure& failure) {
        // The failure may come after the device was opened. Dropping it keeps the rule that a set
        // device has its tags declared and its settings captured.
        state.device.reset();
        state.problem = failure.what();
    }
    WriteStatus(root, state);
}

// Lists and tries once more when nothing is open, so a scanner switched on after Init is found
// without reopening the driver. The reference holds only until CloseDevice or another choice of
// device.
ScannerDevice& RequireDevice(intptr_t root, DriverState& state) {
    if (!state.device) {
        RefreshDevices(root, state);
        OpenChosenDevice(root, state);
    }
    if (!state.device)
        throw Failure(KEL_ERR_NODEV, SANE_DETAIL_NO_DEVICE,
                      state.session.Available() ? state.problem : state.session.Problem());
    return *state.device;
}

// ---- Tags ------------------------------------------------------------------------------------------

bool IsDeviceTag(int32_t tag) { return std::find(std::begin(kDeviceTags), std::end(kDeviceTags), tag) != std::end(kDeviceTags); }
// Both ends belong to the range. It tells only that a number is reserved for options; whether the
// open device has such an option is for FindByTag to say.
bool IsOptionTag(int32_t tag) { return tag >= SANE_TAG_OPTION_FIRST && tag <= SANE_TAG_OPTION_LAST; }

// The tags offered now: the device tags, the mapped scanner tags the device has, its active options.
std::vector<int32_t> OfferedTags(DriverState& state) {
    std::vector<int32_t> tags(std::begin(kDeviceTags), std::end(kDeviceTags));
    const std::vector<int32_t> mapped = OfferedStandardTags(state.device.get());
    tags.insert(tags.end(), mapped.begin(), mapped.end());
    // A tag of 0 marks an option without a tag, and 0 is also the number that asks for this list.
    // Inactive options are left out, so the list can change after any option is set.
    if (state.device)
        for (const Option& option : state.device->Options())
            if (option.tag != 0 && option.Active()) tags.push_back(option.tag);
    return tags;
}

// Answers for tag 0, the list of tags itself. It is built anew for each message, so a caller that
// reads the length and then the entries sees a different list if an option changes in between.
int32_t AnswerTagList(intptr_t root, DriverState& state, int32_t msg, intptr_t param1, intptr_t param2) {
    const std::vector<int32_t> tags = OfferedTags(state);
    // The default flag is masked off: asking for the default of the list gives the same answer as
    // asking for its current value.
    switch (msg & ~KEL_TAG_DEFAULT) {
        case KEL_TAG_GET_LENGTH:
            if (param2 == 0) return KEL_PACKED(KEL_ERR_PARAM);
            *reinterpret_cast<int32_t*>(param2) = static_cast<int32_t>(tags.size());
            return 0;
        case KEL_TAG_GET_LONG: {
            // The cast to size_t turns a negative index into a huge one, so the single upper test
            // refuses both ends. With 4 tags, indexes 0 to 3 pass.
            const auto index = static_cast<size_t>(KelParamIndex(param1));
            if (param2 == 0 || index >= tags.size()) return KEL_PACKED(KEL_ERR_PARAM);
            *reinterpret_cast<intptr_t*>(param2) = tags[index];
            return 0;
        }
        default: return KelDrvDefaultProc(root, msg, param1, param2);
    }
}

// TagMessage treats whatever is not listed here as a write and sends it to WriteTag, which may
// open or change the device. A new message that only reads must be added here.
bool IsReadMessage(int32_t msg) {
    return KelIsTagGetMessage(msg) || KelIsChoiceMessage(msg) || msg == KEL_TAG_SAVE_VALUE ||
           msg == KEL_TAG_FLUSH_VALUE;
}

// After the device took a value: what it holds now, in every tag it touched (all of them after a
// scanner tag, which may set several options, or when the device read its options again).
void AfterDeviceChange(intptr_t root, DriverState& state, SANE_Int info, const Option* option) {
    // The caller must have a device open; WriteTag makes sure of it through RequireDevice.
    ScannerDevice& device = *state.device;
    if ((info & SANE_INFO_RELOAD_OPTIONS) != 0 || option == nullptr) {
        DeclareOptionTags(root, device, state.numbers);
    } else {
        RefreshOptionTag(root, device, *option);
    }
    // Done in both cases, because a mapped scanner tag may show the very option that was just set.
    RefreshStandardTags(root, device);
    CaptureScanSettings(state);
}

int32_t WriteTag(intptr_t root, DriverState& state, int32_t msg, intptr_t param1, intptr_t param2) {
    const int32_t tag = KelParamTag(param1);
    if (tag == SANE_TAG_DEVICE_NAME || tag == SANE_TAG_STATUS || tag == SANE_TAG_SCANNER_CHOICE)
        return Report(root, Failure(KEL_ERR_NOCHANGE, SANE_DETAIL_READ_ONLY, "The tag is read only: it tells what the driver found"));
    if (tag == SANE_TAG_CONNECTED_DEVICE) {
        // The store takes the choice first because OpenChosenDevice reads it back from the tag. If
        // that scanner is absent the write still succeeds, and the status tag tells the problem.
        const int32_t code = KelDrvDefaultProc(root, msg, param1, param2);
        if (code < 0) return code;
        RefreshDevices(root, state);
        OpenChosenDevice(root, state);
        return code;
    }
    // Must precede the lookup: the options, and so their tags, exist only with an open device.
    ScannerDevice& device = RequireDevice(root, state);
    Option* option = IsOptionTag(tag) ? device.FindByTag(tag) : nullptr;
    if (IsOptionTag(tag) && option == nullptr) return KEL_PACKED(KEL_ERR_BADTAG);
    // An array option announces its own length only: its values then come one by one.
    if (msg == KEL_TAG_SET_LENGTH && option != nullptr)
        return static_cast<size_t>(param2) == option->Count() ? 0 : KEL_PACKED(KEL_ERR_PARAM);
    // Checked before the store is touched, so a refused write leaves the tag with its old value.
    if (option != nullptr) CheckWritable(device, *option);
    // Must come before the device is set: WriteOptionFromTag reads the value from the store, not
    // from param2.
    const int32_t code = KelDrvDefaultProc(root, msg, param1, param2);  // the store checks what it can
    if (code < 0) return code;
    try {
        const SANE_Int info = option != nullptr ? WriteOptionFromTag(root, device, *option)
                                                : WriteStandardTag(root, device, tag);
        AfterDeviceChange(root, state, info, option);
    } catch (const Failure&) {
        // The store already holds the value the device refused. Passing the reload bit and no
        // option reads everything back, and the failure then goes on to the caller.
        AfterDeviceChange(root, state, SANE_INFO_RELOAD_OPTIONS, nullptr);  // the tags show the device again
        throw;
    }
    return code;
}

int32_t TagMessage(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    const intptr_t root = KelDrvGetRoot(drv);
    DriverState& state = StateOf(root);
    const int32_t tag = KelParamTag(param1);
    if (tag == 0) return AnswerTagList(root, state, msg, param1, param2);
    // Tags foreign to this driver go on from the level they arrived at, not from the root.
    if (!IsDeviceTag(tag) && !IsStandardTag(tag) && !IsOptionTag(tag)) return KelDrvDefaultProc(drv, msg, param1, param2);
    // Asking for the number of choices lists the devices again, so a scanner just plugged in
    // appears. The other choice messages use the list made here.
    if (msg == KEL_CHOICE_GET_COUNT && tag == SANE_TAG_CONNECTED_DEVICE) RefreshDevices(root, state);
    if (IsReadMessage(msg)) return KelDrvDefaultProc(root, msg, param1, param2);
    return WriteTag(root, state, msg, param1, param2);
}

// ---- Life cycle ------------------------------------------------------------------------------------

int32_t OpenRoot(intptr_t drv) {
    // Held by the unique_ptr until AdoptPrivate, so a failing declaration frees it. Making the
    // state also fetches the SANE session, which the first root driver of the process initialises.
    auto state = std::make_unique<DriverState>();
    const std::vector<KelTagDeclaration> declarations = {
        {SANE_TAG_SCANNER_CHOICE, KELTAG_ASCII, KELTAG_NOSAVE, "ScannerChoice", 0, SANE_SCANNER_CHOICE_CONNECTED_DEVICE},
        {SANE_TAG_CONNECTED_DEVICE, KELTAG_ASCII, KELTAG_ANYCHOICE, "ConnectedDevice", 0, ""},
        {SANE_TAG_DEVICE_NAME, KELTAG_ASCII, KELTAG_NOSAVE, "DeviceName", 0, ""},
        {SANE_TAG_STATUS, KELTAG_ASCII, KELTAG_NOSAVE, "SaneStatus", 0, ""}};
    Checked(KelDrvDeclareTags(drv, declarations.data(), static_cast<int32_t>(declarations.size())));
    const char* choice = SANE_SCANNER_CHOICE_CONNECTED_DEVICE;
    Checked(KelDrvDeclareChoiceList(drv, SANE_TAG_SCANNER_CHOICE, 1, &choice));
    DeclareStandardTags(drv);
    return kelsdk::AdoptPrivate(drv, std::move(state));
}

void CloseRoot(intptr_t drv) {
    // Nothing happens when no state was adopted. Otherwise it is detached from the root first and
    // freed at the end of this statement, after the device is closed.
    if (const std::unique_ptr<DriverState> owned = kelsdk::TakePrivate<DriverState>(drv)) CloseDevice(*owned);
}

int32_t Init(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    DriverState& state = StateOf(drv);
    // The listing must come first, since the choice is looked up in it. Having no scanner does not
    // make Init fail.
    RefreshDevices(drv, state);
    OpenChosenDevice(drv, state);
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

int32_t PageLoaded(intptr_t drv, intptr_t result) {
    if (result == 0) return KEL_PACKED(KEL_ERR_PARAM);
    DriverState& state = StateOf(drv);
    // SANE cannot tell a loaded feeder in advance: it answers at sane_start. A flatbed holds one
    // page a stack.
    bool loaded = state.device != nullptr;
    // A feeder counts as loaded until a start has found it empty. A flatbed is loaded at 0 pages
    // and not at 1, until the next start of stack sets the count back.
    if (loaded) loaded = state.feeder ? !state.feederEmpty : state.pagesInStack == 0;
    *reinterpret_cast<int32_t*>(result) = loaded ? KEL_PAGE_LOADED : KEL_PAGE_NOT_LOADED;
    return 0;
}

int32_t DriverString(intptr_t drv, int32_t msg, intptr_t id, intptr_t text) {
    DriverState& state = StateOf(drv);
    std::string answer;
    // For the id KEL_DRV_STRING_TAG_UNIT + 0x7800 this gives tag 0x7800, and the bits above,
    // tested below, tell that its unit is wanted.
    const auto tag = static_cast<int32_t>(id & 0xFFFF);
    Option* option = state.device && IsOptionTag(tag) ? state.device->FindByTag(tag) : nullptr;
    if (id == kStringProduct) {
        answer = "SANE scanner";
    } else if (id == kStringType && state.device) {
        answer = state.device->Info().type;
    } else if (id == kStringModel && state.device) {
        answer = state.device->Info().vendor + " " + state.device->Info().model;
    } else if ((id & ~0xFFFF) == KEL_DRV_STRING_TAG_UNIT && option != nullptr) {
        answer = UnitText(option->unit);
    } else if ((id & ~0xFFFF) == KEL_DRV_STRING_TAG_UNIT && IsStandardTag(tag)) {
        answer = StandardTagUnit(tag);
    } else if ((id & ~0xFFFF) == KEL_DRV_STRING_TAG_TITLE && option != nullptr) {
        answer = option->title;
    } else {
        // Also reached for the type and the model while no device is open.
        return KelDrvDefaultProc(drv, msg, id, text);
    }
    return kelsdk::AnswerDriverString(text, answer);
}

// ---- Stack, page, zone, data ----------------------------------------------------------------------

int32_t ExpectDepth(intptr_t drv, int32_t depth, const char* rule) {
    // Answers 0 at the right level and otherwise a negative code with its words already set, which
    // the callers return as it is.
    if (Checked(KelDrvGetDepth(drv)) == depth) return 0;
    return Report(drv, Failure(KEL_ERR_NOTOPEN, SANE_DETAIL_NOT_OPEN, rule));
}

int32_t StartStack(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    if (const int32_t code = ExpectDepth(drv, KEL_DRV_DEPTH_ROOT, "A start of stack must go to the root driver"); code < 0)
        return code;
    DriverState& state = StateOf(drv);
    // Throws when no scanner can be opened, so the stack is refused before the chain opens it.
    RequireDevice(drv, state);
    CaptureScanSettings(state);
    state.pagesInStack = 0;
    state.feederEmpty = false;
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

int32_t StartPage(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    if (const int32_t code = ExpectDepth(drv, KEL_DRV_DEPTH_STACK, "A start of page must go to an open stack"); code < 0)
        return code;
    DriverState& state = StateOf(drv);
    ScannerDevice& device = RequireDevice(KelDrvGetRoot(drv), state);
    // Without this a flatbed would scan the same sheet again for as long as the caller asks for
    // pages.
    if (!state.feeder && state.pagesInStack > 0)
        throw Failure(KEL_ERR_NOPAGE, SANE_DETAIL_FLATBED_DONE, "The flatbed page of this stack has been scanned");
    SANE_Status status = device.Start();
    SANE_Parameters parameters{};
    // Asked only after a good start, because SANE guarantees exact parameters only once the scan
    // has begun.
    if (status == SANE_STATUS_GOOD) status = device.Parameters(parameters);
    if (status != SANE_STATUS_GOOD) {
        device.Cancel();  // the device is ready for the next start
        // Only this status marks the end of the paper. After another failure, such as a jam,
        // PageLoaded still reports a page.
        if (status == SANE_STATUS_NO_DOCS) state.feederEmpty = true;
        ThrowStatus(status, "The scanner " + device.Info().name + " cannot start the page", device.Words(status));
    }
    // The chain opens its page only after the device has begun one, so an empty feeder leaves no
    // page open in the chain.
    const int32_t code = KelDrvDefaultProc(drv, msg, param1, param2);
    if (code < 0) {
        // The chain refused the page, so the scan begun for it is stopped. The page is neither
        // counted nor kept.
        device.Cancel();
        return code;
    }
    ++state.pagesInStack;
    state.page = parameters;
    return code;
}

int32_t StartZone(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    if (const int32_t code = ExpectDepth(drv, KEL_DRV_DEPTH_PAGE, "A start of zone must go to an open page"); code < 0)
        return code;
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

int32_t StartData(intptr_t drv) {
    if (const int32_t code = ExpectDepth(drv, KEL_DRV_DEPTH_ZONE, "A start of data must go to an open zone"); code < 0)
        return code;
    DriverState& state = StateOf(drv);
    if (!state.page || !state.device)
        throw Failure(KEL_ERR_NOTOPEN, SANE_DETAIL_NOT_OPEN, "The page's data has been delivered: start the next page");
    // Taken out before delivery: a second start of data on this page is refused above, and a later
    // end of page does not cancel it again.
    const SANE_Parameters first = *std::exchange(state.page, std::nullopt);
    const bool duplex = state.duplex;
    // The page is already counted, so pagesInStack starts at 1. In duplex pages 1, 2, 3 give side
    // 0, 1, 0 and sheet 1, 1, 2; otherwise the side is 0 and the sheet is the page number.
    const PagePlace place{duplex ? (state.pagesInStack + 1) % 2 : 0,
                          duplex ? (state.pagesInStack + 1) / 2 : state.pagesInStack, state.xResolution,
                          state.yResolution};
    return DeliverPage(drv, *state.device, first, place);
}

int32_t EndMessage(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    // Read before the default procedure runs, because that ends the level and so changes the
    // depth.
    const int32_t depth = Checked(KelDrvGetDepth(drv));
    DriverState& state = StateOf(drv);
    const int32_t code = KelDrvDefaultProc(drv, msg, param1, param2);
    // Cancelled whether or not a page is pending, and whatever code the default procedure gave.
    if (msg == KEL_DRV_END_STACK && depth == KEL_DRV_DEPTH_STACK && state.device) {
        state.device->Cancel();  // ends SANE's batch: the next stack starts afresh
        state.page.reset();
    } else if (msg == KEL_DRV_END_PAGE && depth == KEL_DRV_DEPTH_PAGE && state.page && state.device) {
        state.device->Cancel();  // a page ended before its data was read
        state.page.reset();
    }
    return code;
}

int32_t Dispatch(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    switch (msg) {
        // A param1 of 0 marks the opening of the root, the only level that gets a state.
        case KEL_DRV_OPEN: return param1 == 0 ? OpenRoot(drv) : KelDrvDefaultProc(drv, msg, param1, param2);
        case KEL_DRV_CLOSE:
            // Closing a higher level leaves the state alone, since the root and its device go on
            // being used.
            if (Checked(KelDrvGetDepth(drv)) == KEL_DRV_DEPTH_ROOT) CloseRoot(drv);
            return 0;
        case KEL_DRV_INIT:
            if (Checked(KelDrvGetDepth(drv)) == KEL_DRV_DEPTH_ROOT) return Init(drv, msg, param1, param2);
            return KelDrvDefaultProc(drv, msg, param1, param2);
        case KEL_DRV_PAGELOADED: return PageLoaded(drv, param2);
        case KEL_DRV_GETSTRING: return DriverString(drv, msg, param1, param2);
        case KEL_DRV_START_STACK: return StartStack(drv, msg, param1, param2);
        case KEL_DRV_START_PAGE: return StartPage(drv, msg, param1, param2);
        case KEL_DRV_START_ZONE: return StartZone(drv, msg, param1, param2);
        case KEL_DRV_START_DATA: return StartData(drv);
        case KEL_DRV_END_STACK:
        case KEL_DRV_END_PAGE:
        case KEL_DRV_END_ZONE: return EndMessage(drv, msg, param1, param2);
        default:
            if (KelIsTagMessage(msg)) return TagMessage(drv, msg, param1, param2);
            return KelDrvDefaultProc(drv, msg, param1, param2);
    }
}

// The one entry of the module: no exception leaves it; a refusal reaches the caller with its words.
int32_t KELAPI SaneEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) noexcept {
    // Report is called inside the guard as well, because an exception that reached the noexcept
    // boundary would end the process.
    return kelsdk::GuardedEntry([&] {
        try {
            return Dispatch(drv, msg, param1, param2);
        } catch (const Failure& failure) {
            return Report(drv, failure);
        }
    });
}

}  // namespace
}  // namespace sanedriver

KEL_DRIVER_MODULE("sane", sanedriver::SaneEntry, 1, 1, 0, 0, 0, "SANE device");
