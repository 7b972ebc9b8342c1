// Driver messages with hostile parameters through the runtime's public entries: a sequence of
// messages to a real driver, each with a message number, param1 and a param2 that is either a
// number or the address of a scratch block whose bytes come from the input. Messages whose
// parameters are code addresses (callbacks) are left out: a caller that passes a wrong function
// address is not an input the runtime can defend against.
#include "FuzzSupport.h"

#include <array>

namespace {

constexpr int32_t kMessages[] = {KEL_DRV_GETLEVEL,
                                 KEL_DRV_PAGELOADED,
                                 KEL_DRV_GETSTRING,
                                 KEL_DRV_SETNEXT,
                                 KEL_DRV_GETNEXT,
                                 KEL_DRV_SET_DIALOG,
                                 KEL_DRV_ABOUT,
                                 KEL_DRV_CONFIGURE,
                                 KEL_DRV_AREA_DIALOG,
                                 KEL_TAG_GET_LONG,
                                 KEL_TAG_GET_RATIONAL,
                                 KEL_TAG_GET_ASCII,
                                 KEL_TAG_GET_ASCIILEN,
                                 KEL_TAG_GET_LENGTH,
                                 KEL_TAG_GET_TYPE,
                                 KEL_TAG_GET_NAME,
                                 KEL_TAG_GET_LONG | KEL_TAG_DEFAULT,
                                 KEL_TAG_GET_ASCII | KEL_TAG_DEFAULT,
                                 KEL_TAG_SET_ASCII,
                                 KEL_TAG_SET_LONG,
                                 KEL_TAG_SET_RATIONAL,
                                 KEL_TAG_SET_LENGTH,
                                 KEL_TAG_SAVE_VALUE,
                                 KEL_TAG_RESTORE_VALUE,
                                 KEL_TAG_FLUSH_VALUE,
                                 KEL_TAG_SET_DEFAULT,
                                 KEL_CHOICE_GET_COUNT,
                                 KEL_CHOICE_GET_FLAGS,
                                 KEL_CHOICE_GET_LONG,
                                 KEL_CHOICE_GET_ASCIILEN,
                                 KEL_CHOICE_GET_ASCII,
                                 KEL_CHOICE_GET_RATIONAL,
                                 KEL_TAG_SET_LONG_MANY,
                                 KEL_TAG_SET_SHORT_MANY,
                                 KEL_TAG_SET_BYTE_MANY,
                                 KEL_DRV_START_STACK,
                                 KEL_DRV_START_PAGE,
                                 KEL_DRV_START_ZONE,
                                 KEL_DRV_END_ZONE,
                                 KEL_DRV_END_PAGE,
                                 KEL_DRV_END_STACK,
                                 KEL_DRV_START_DATA,
                                 KEL_DRV_DATA,
                                 KEL_DRV_FORWARD_TAGS};
constexpr size_t kScratchSize = 4096;

bool TakesTextBuffer(int32_t msg) {
    const int32_t base = msg & ~KEL_TAG_DEFAULT;
    return base == KEL_TAG_GET_ASCII || base == KEL_TAG_GET_NAME || msg == KEL_CHOICE_GET_ASCII;
}

// Messages whose param2 is a value; every other message takes the address of a block there.
bool TakesValue(int32_t msg) { return msg == KEL_TAG_SET_LONG || msg == KEL_TAG_SET_LENGTH || KelIsDialogMessage(msg); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::UseBuiltDrivers();
    kelfuzz::LoadedDriver driver("sampledrv");
    if (!driver.Loaded()) return 0;

    kelfuzz::InputReader input(data, size);
    alignas(16) std::array<uint8_t, kScratchSize> scratch{};
    for (int round = 0; round < 64 && !input.AtEnd(); ++round) {
        const int32_t msg = kMessages[input.Take<uint8_t>() % std::size(kMessages)];
        const auto param1 = static_cast<intptr_t>(input.Take<uint32_t>());
        const auto mode = input.Take<uint8_t>();
        scratch.fill(0);
        const auto filled = input.Take<uint8_t>();  // the block's first bytes come from the input
        for (size_t i = 0; i < filled; ++i) scratch[i] = input.Take<uint8_t>();

        scratch.back() = 0;  // a text in the block is terminated
        KelTextBuffer text{reinterpret_cast<char*>(scratch.data()), static_cast<int32_t>(mode % (kScratchSize / 16))};
        intptr_t param2 = reinterpret_cast<intptr_t>(scratch.data());
        if (TakesTextBuffer(msg)) param2 = reinterpret_cast<intptr_t>(&text);
        if (TakesValue(msg)) param2 = static_cast<intptr_t>(input.Take<int32_t>());
        // A count in param1 (data bytes, values of a _MANY write) stays within the block, as a
        // caller's count stays within its array.
        intptr_t p1 = param1;
        if (msg == KEL_DRV_DATA) p1 = param1 % static_cast<intptr_t>(kScratchSize);
        if (KelIsTagSetManyMessage(msg))
            p1 = KEL_TAG_PARAM(KelParamTag(param1), KelParamIndex(param1) % (kScratchSize / sizeof(intptr_t)));
        (void)KelDrvSend(driver.Record(), msg, p1, param2);
    }
    return 0;
}
