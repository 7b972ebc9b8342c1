/* The sample driver: a small scanner driver that shows how a module is written and gives tests
 * a real module to load. It serves two models, declares tags of every type with names, defaults
 * and choices, describes in a choice tree which resolutions each threshold allows, answers a few
 * driver strings, and has a test hook that makes a chosen message fail the way a jammed scanner
 * would, with a packed code and a detail description. Its stack, page and zone sub-drivers come
 * from the default handler; pipeline messages travel on to the next driver. */
#include <string.h>

#include <kelsdk/kel_driver_sdk.h>
#include <sampledrv/sampledrv_tags.h>

static int32_t KELAPI SampleEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2);

KEL_DRIVER_MODULE("sampledrv", SampleEntry, 1, 1, 2, 3, 4, "Sample Model A\0+Sample Model B");

/* The choice tree: at threshold 0 the sample scans grey, which its transport limits to 300 dpi;
 * at the default threshold 128 (bilevel) it reaches 600 dpi. Node 1 branches on the threshold to
 * the resolution lists of nodes 2 and 3. */
static const struct {
    uint8_t thresholds[2];
    int16_t children[2];
} s_ByThreshold = {{0, 128}, {2, 3}};
static const int32_t s_GreyResolutions[] = {100, 150, 200, 300};
static const int32_t s_BilevelResolutions[] = {100, 150, 200, 300, 600};
static const KelChoiceNode s_ThresholdBranch = {
    KELCHOICEFLAG_BRANCH, SAMPLE_TAG_THRESHOLD, KELTAG_BYTE, 2, 0, &s_ByThreshold, 0};
static const KelChoiceNode s_GreyList = {
    KELCHOICEFLAG_LIST, SAMPLE_TAG_X_RESOLUTION, KELTAG_LONG, 4, 0, s_GreyResolutions, 0};
static const KelChoiceNode s_BilevelList = {
    KELCHOICEFLAG_LIST, SAMPLE_TAG_X_RESOLUTION, KELTAG_LONG, 5, 0, s_BilevelResolutions, 0};
static const KelChoiceNode* const s_ChoiceTree[] = {NULL, &s_ThresholdBranch, &s_GreyList, &s_BilevelList};

static int32_t DeclareTags(intptr_t drv) {
    static const intptr_t resolution = 300;
    static const intptr_t resolutions[] = {100, 150, 200, 300, 600};
    static const intptr_t brightness = 0;
    static const intptr_t threshold = 128;
    static const char* const models[] = {"Sample Model A", "Sample Model B"};
    static const RAT gamma = {22, 10};
    static const RAT gammaMin = {1, 10};
    static const RAT gammaMax = {40, 10};
    static const RAT gammaStep = {1, 10};
    static const intptr_t balance[] = {100, 100, 100};
    static const intptr_t hookOff = 0;
    static const KelTagDeclaration tags[] = {
        {SAMPLE_TAG_X_RESOLUTION, KELTAG_LONG, 0, "XResolution", 1, &resolution},
        {SAMPLE_TAG_BRIGHTNESS, KELTAG_SHORT, 0, "Brightness", 1, &brightness},
        {SAMPLE_TAG_THRESHOLD, KELTAG_BYTE, 0, "Threshold", 1, &threshold},
        {SAMPLE_TAG_MODEL_NAME, KELTAG_ASCII, 0, "ModelName", 0, "Sample Model A"},
        {SAMPLE_TAG_GAMMA, KELTAG_RATIONAL, 0, "Gamma", 1, &gamma},
        {SAMPLE_TAG_COLOR_BALANCE, KELTAG_LONG, 0, "ColorBalance", 3, balance},
        {SAMPLE_TAG_FAIL_NEXT_MESSAGE, KELTAG_LONG, KELTAG_ANYCHOICE | KELTAG_NOSAVE, "FailNextMessage", 1, &hookOff},
    };
    int32_t code = KelDrvDeclareTags(drv, tags, sizeof tags / sizeof tags[0]);

    if (code < 0) return code;
    code = KelDrvDeclareChoiceList(drv, SAMPLE_TAG_X_RESOLUTION, 5, resolutions);
    if (code < 0) return code;
    code = KelDrvDeclareChoiceRange(drv, SAMPLE_TAG_BRIGHTNESS, -100, 100, 1);
    if (code < 0) return code;
    code = KelDrvDeclareChoiceList(drv, SAMPLE_TAG_MODEL_NAME, 2, models);
    if (code < 0) return code;
    code = KelDrvDeclareChoiceRange(drv, SAMPLE_TAG_COLOR_BALANCE, 50, 150, 1);
    if (code < 0) return code;
    return KelDrvDeclareChoiceRangeRational(drv, SAMPLE_TAG_GAMMA, &gammaMin, &gammaMax, &gammaStep);
}

/* True once for the message that the test hook is armed with; disarms it. */
static int HookFires(intptr_t drv, int32_t msg) {
    intptr_t armed = 0;
    intptr_t target;

    if (KelDrvDefaultProc(drv, KEL_TAG_GET_LONG, SAMPLE_TAG_FAIL_NEXT_MESSAGE, (intptr_t)&armed) < 0 || armed == 0)
        return 0;
    target = armed == 1 ? KEL_DRV_START_DATA : armed;
    if (target != msg) return 0;
    return KelDrvDefaultProc(drv, KEL_TAG_SET_LONG, SAMPLE_TAG_FAIL_NEXT_MESSAGE, 0) >= 0;
}

static const char* DriverString(intptr_t stringId) {
    switch (stringId) {
        case SAMPLE_STRING_PRODUCT: return "Kelvane sample scanner";
        case SAMPLE_STRING_TRANSPORT: return "Sheet feeder, simplex";
        default: return NULL;
    }
}

static int32_t KELAPI SampleEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    if (msg == KEL_DRV_OPEN) {
        int32_t declared;
        /* A sub-driver (param1 = 1) comes with its parent's tags and sees its root's tree. */
        if (param1 != 0) return 0;
        declared = DeclareTags(drv);
        if (declared < 0) return declared;
        return KelDrvSetChoiceTree(drv, s_ChoiceTree, 3);
    }
    if (HookFires(drv, msg)) {
        /* Without its description the failure still carries its code. */
        (void)KelDrvSetErrorDescription(drv, SAMPLE_JAM_DETAIL, "Paper jammed in the sample transport");
        return KEL_PACK_ERROR(KEL_ERR_JAM, SAMPLE_JAM_DETAIL);
    }
    if (msg == KEL_DRV_GETSTRING) {
        const char* text = DriverString(param1);
        if (text != NULL) {
            if (param2 == 0) return KEL_PACKED(KEL_ERR_PARAM);
            memcpy((char*)param2, text, strlen(text) + 1); /* each fits KEL_DRV_STRING_SIZE */
            return 0;
        }
    }
    return KelDrvDefaultProc(drv, msg, param1, param2);
}
