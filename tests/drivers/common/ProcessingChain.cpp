/*
 * Links a source, an optional processing driver and the stub into one chain, drives a zone through
 * it from the head, and records what arrives at the far end. The entry points are plain functions
 * without a context argument, so they share one global state that the constructor creates and the
 * destructor frees. Run stores the zone there, opens stack, page and zone, and sends the start of
 * data; the source answers that message by sending tags and blocks down the chain, and the stub's
 * callback records them and decides each block's answer.
 */
#include "common/ProcessingChain.h"

#include <algorithm>
#include <memory>

#include <kelsdk/kel_driver_sdk.h>

namespace kelprocessing {
namespace {

// What the entry points of this file work with: the chain of the running test.
struct ChainState {
    // Borrowed, and set only while Run(zone) is working; when it is null, SourceEntry leaves the
    // start of data to the default procedure.
    const SourceZone* zone = nullptr;
    std::vector<int32_t> sourceAnswers;
    std::vector<const uint8_t*> sourceAddresses;
    Arrived arrived;
    // No block number reaches SIZE_MAX, so each block is answered 0 until AnswerDataFrom sets a
    // lower one.
    size_t answerFromBlock = SIZE_MAX;
    int32_t dataAnswer = 0;
};
// A second chain built while the first still lives would replace this state and lose what the
// first one recorded.
std::unique_ptr<ChainState> g_State;

bool IsEndOfZone(int32_t code) { return KelIsPacked(code) && KelErrorNumber(code) == KEL_ERR_ENDZONE; }

// Sends the page tags and data of the configured zone the way a scanner source does.
int32_t DeliverZone(intptr_t drv, const SourceZone& zone) {
    const std::pair<int32_t, intptr_t> longs[] = {{TAG_IMAGE_WIDTH, zone.width},
                                                  {TAG_IMAGE_LENGTH, zone.height},
                                                  {TAG_BITS_PER_SAMPLE, zone.bitsPerSample},
                                                  {TAG_SAMPLES_PER_PIXEL, zone.samplesPerPixel},
                                                  {TAG_PHOTOMETRIC, zone.photometric},
                                                  {TAG_PAGE_SIDE, 1},
                                                  {TAG_SHEET_NUMBER, 4}};
    for (const auto& [tag, value] : longs) {
        if (const int32_t code = KelDrvSendNext(drv, KEL_TAG_SET_LONG, tag, value); code < 0) return code;
    }
    for (const int32_t tag : {TAG_X_RESOLUTION, TAG_Y_RESOLUTION}) {
        if (const int32_t code =
                KelDrvSendNext(drv, KEL_TAG_SET_RATIONAL, tag, reinterpret_cast<intptr_t>(&zone.resolution));
            code < 0)
            return code;
    }
    if (const int32_t code = KelDrvSendNext(drv, KEL_DRV_START_DATA, 0, 0); code < 0) return code;
    // 200 bytes with blockBytes 30 go out as six blocks of 30 and one of 20. Empty data sends no
    // block, and blockBytes must be above zero or `at` would not advance.
    for (size_t at = 0; at < zone.data.size(); at += zone.blockBytes) {
        const uint8_t* block = zone.data.data() + at;
        const size_t bytes = std::min(zone.blockBytes, zone.data.size() - at);
        g_State->sourceAddresses.push_back(block);
        const int32_t code =
            KelDrvSendNext(drv, KEL_DRV_DATA, static_cast<intptr_t>(bytes), reinterpret_cast<intptr_t>(block));
        g_State->sourceAnswers.push_back(code);
        // Must come before the failure check: end of zone means that the receiver wants no more
        // data, so delivery stops early but counts as a success.
        if (IsEndOfZone(code)) return 0;
        if (code < 0) return code;
    }
    return 0;
}

int32_t KELAPI SourceEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    if (msg == KEL_DRV_START_DATA && KelDrvGetDepth(drv) == KEL_DRV_DEPTH_ZONE && g_State->zone != nullptr)
        return DeliverZone(drv, *g_State->zone);
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

int32_t KELAPI StubCallback(intptr_t, int32_t msg, intptr_t param1, intptr_t param2) {
    Arrived& arrived = g_State->arrived;
    arrived.messages.push_back(msg);
    // Decoded for each message but meaningful only for the tag messages; for KEL_DRV_DATA param1
    // is a byte count.
    const int32_t tag = KelParamTag(param1);
    const auto index = static_cast<size_t>(KelParamIndex(param1));
    switch (msg) {
        case KEL_TAG_SET_LENGTH: arrived.longs[tag].resize(static_cast<size_t>(param2)); return 0;
        case KEL_TAG_SET_LONG: {
            auto& values = arrived.longs[tag];
            // Values may arrive in any index order; gaps are filled with 0, so index 2 arriving
            // first gives {0, 0, value}.
            if (values.size() <= index) values.resize(index + 1);
            values[index] = param2;
            return 0;
        }
        case KEL_TAG_SET_RATIONAL: arrived.rationals[tag] = *reinterpret_cast<const RAT*>(param2); return 0;
        case KEL_DRV_DATA: {
            const auto* bytes = reinterpret_cast<const uint8_t*>(param2);
            // Taken before the block is recorded, so the first block is number 0. With
            // AnswerDataFrom(1, e), block 0 is answered 0 and block 1 gets e, yet block 1 is
            // recorded too.
            const size_t number = arrived.blocks.size();
            arrived.blocks.push_back(static_cast<size_t>(param1));
            arrived.addresses.push_back(bytes);
            arrived.data.insert(arrived.data.end(), bytes, bytes + param1);
            return number >= g_State->answerFromBlock ? g_State->dataAnswer : 0;
        }
        default: return 0;
    }
}

}  // namespace

// Answers -1 for a tag or index that never arrived, so a missing value fails a comparison instead
// of throwing.
intptr_t Arrived::Long(int32_t tag, size_t index) const {
    const auto at = longs.find(tag);
    return at != longs.end() && index < at->second.size() ? at->second[index] : -1;
}

ProcessingChain::ProcessingChain(const char* driverName, bool withSource) {
    g_State = std::make_unique<ChainState>();
    EXPECT_EQ(m_Stub.Code(), 0);
    EXPECT_EQ(KelTagSetLong(m_Stub.Get(), TAG_EDRIVER_CALLBACK, 0, reinterpret_cast<intptr_t>(&StubCallback)), 0);
    if (driverName != nullptr) {
        m_Driver.emplace(driverName);
        EXPECT_EQ(m_Driver->Code(), 0) << driverName;
        EXPECT_EQ(KelDrvLink(m_Driver->Get(), m_Stub.Get()), 0);
    }
    if (withSource) {
        // The test source links to the processing driver, so this path needs a driver name.
        m_Source.emplace(&SourceEntry);
        EXPECT_EQ(m_Source->Code(), 0);
        EXPECT_EQ(KelDrvLink(m_Source->Get(), m_Driver->Get()), 0);
    }
}

ProcessingChain::ProcessingChain(const char* driverName, const char* sourceModule)
    : ProcessingChain(driverName, false) {
    m_Source.emplace(sourceModule);
    EXPECT_EQ(m_Source->Code(), 0) << sourceModule;
    EXPECT_EQ(KelDrvInitialize(m_Source->Get(), sourceModule, 0), 0);
    EXPECT_EQ(KelDrvLink(m_Source->Get(), m_Driver ? m_Driver->Get() : m_Stub.Get()), 0);
}

ProcessingChain::~ProcessingChain() {
    // The drivers are still loaded here, as members go after this body, and the state must outlast
    // the closing because end messages may still reach the callback.
    CloseZone();
    g_State.reset();
}

int32_t ProcessingChain::OpenZone() {
    const KelDrvHandle* head = m_Source ? m_Source->Get() : m_Driver->Get();
    if (const int32_t code = KelDrvSend(head, KEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&m_Stack)); code < 0)
        return code;
    // Set as soon as the stack is open, so that CloseZone also unwinds a chain whose page or zone
    // failed to open.
    m_Open = true;
    if (const int32_t code = KelDrvSend(&m_Stack, KEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&m_Page)); code < 0)
        return code;
    return KelDrvSend(&m_Page, KEL_DRV_START_ZONE, 0, reinterpret_cast<intptr_t>(&m_Zone));
}

void ProcessingChain::CloseZone() {
    // Run closes the zone and the destructor calls this again; the flag makes the second call do
    // nothing.
    if (!m_Open) return;
    m_Open = false;
    // Levels that did not open answer KEL_ERR_HANDLE for their zeroed records.
    static_cast<void>(KelDrvSend(&m_Zone, KEL_DRV_END_ZONE, 0, 0));
    static_cast<void>(KelDrvSend(&m_Page, KEL_DRV_END_PAGE, 0, 0));
    static_cast<void>(KelDrvSend(&m_Stack, KEL_DRV_END_STACK, 0, 0));
}

int32_t ProcessingChain::Run(const SourceZone& zone) {
    g_State->zone = &zone;
    const int32_t answer = Run();
    g_State->zone = nullptr;
    return answer;
}

int32_t ProcessingChain::Run() {
    const int32_t opened = OpenZone();
    const int32_t answer = opened < 0 ? opened : KelDrvSend(&m_Zone, KEL_DRV_START_DATA, 0, 0);
    CloseZone();
    return answer;
}

void ProcessingChain::AnswerDataFrom(size_t block, int32_t answer) {
    // Blocks are counted over the chain's whole life, since Run does not clear what has arrived.
    g_State->answerFromBlock = block;
    g_State->dataAnswer = answer;
}

const std::vector<int32_t>& ProcessingChain::SourceAnswers() const { return g_State->sourceAnswers; }
const std::vector<const uint8_t*>& ProcessingChain::SourceAddresses() const { return g_State->sourceAddresses; }
const Arrived& ProcessingChain::Received() const { return g_State->arrived; }

}  // namespace kelprocessing
