/* The sample driver: a small scanner driver that shows how a module is written and gives tests
 * a real module to load. It serves two models, declares tags of every type with names, defaults
 * and choices, answers a few driver strings, and has a test hook that makes a chosen message fail
 * the way a jammed scanner would, with a packed code and a detail description. Pipeline messages
 * travel on to the next driver. */
#include <string.h>

#include "kel_driver_sdk.h"

enum {
    TAG_X_RESOLUTION = 0x101,  /* LONG, a list of resolutions */
    TAG_BRIGHTNESS = 0x102,    /* SHORT, a range */
    TAG_THRESHOLD = 0x103,     /* BYTE, any value of the type */
    TAG_MODEL_NAME = 0x104,    /* ASCII, a list of the models */
    TAG_GAMMA = 0x105,         /* RATIONAL, a range */
    TAG_COLOR_BALANCE = 0x106, /* LONG of three values (red, green, blue), a range */
    /* The test hook: 0 is off; 1 fails the next KEL_DRV_START_DATA; any other value is the
     * number of the message to fail. It fires once and then returns to 0. */
    TAG_FAIL_NEXT_MESSAGE = 0x7F0
};

/* The driver's strings, by string id (KEL_DRV_GETSTRING). */
enum { SAMPLE_STRING_PRODUCT = 1, SAMPLE_STRING_TRANSPORT = 2 };

/* The detail number of the jam that the test hook reports. */
#define SAMPLE_JAM_DETAIL 7

static int32_t KELAPI SampleEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2);

KEL_DRIVER_MODULE("sampledrv", SampleEntry, 1, 1, 2, 3, 4, "Sample Model A\0+Sample Model B");

static int32_t DeclareTags(intptr_t drv)
{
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
        {TAG_X_RESOLUTION, KELTAG_LONG, 0, "XResolution", 1, &resolution},
        {TAG_BRIGHTNESS, KELTAG_SHORT, 0, "Brightness", 1, &brightness},
        {TAG_THRESHOLD, KELTAG_BYTE, 0, "Threshold", 1, &threshold},
        {TAG_MODEL_NAME, KELTAG_ASCII, 0, "ModelName", 0, "Sample Model A"},
        {TAG_GAMMA, KELTAG_RATIONAL, 0, "Gamma", 1, &gamma},
        {TAG_COLOR_BALANCE, KELTAG_LONG, 0, "ColorBalance", 3, balance},
        {TAG_FAIL_NEXT_MESSAGE, KELTAG_LONG, KELTAG_ANYCHOICE, "FailNextMessage", 1, &hookOff},
    };
    size_t i;
    int32_t code;

    for (i = 0; i < sizeof tags / sizeof tags[0]; ++i) {
        code = KelDrvDeclareTag(drv, &tags[i]);
        if (code < 0) return code;
    }
    code = KelDrvDeclareChoiceList(drv, TAG_X_RESOLUTION, 5, resolutions);
    if (code < 0) return code;
    code = KelDrvDeclareChoiceRange(drv, TAG_BRIGHTNESS, -100, 100, 1);
    if (code < 0) return code;
    code = KelDrvDeclareChoiceList(drv, TAG_MODEL_NAME, 2, models);
    if (code < 0) return code;
    code = KelDrvDeclareChoiceRange(drv, TAG_COLOR_BALANCE, 50, 150, 1);
    if (code < 0) return code;
    return KelDrvDeclareChoiceRangeRational(drv, TAG_GAMMA, &gammaMin, &gammaMax, &gammaStep);
}

/* True once for the message that the test hook is armed with; disarms it. */
static int HookFires(intptr_t drv, int32_t msg)
{
    intptr_t armed = 0;
    intptr_t target;

    if (KelDrvDefaultProc(drv, KEL_TAG_GET_LONG, TAG_FAIL_NEXT_MESSAGE, (intptr_t)&armed) < 0 || armed == 0)
        return 0;
    target = armed == 1 ? KEL_DRV_START_DATA : armed;
    if (target != msg) return 0;
    return KelDrvDefaultProc(drv, KEL_TAG_SET_LONG, TAG_FAIL_NEXT_MESSAGE, 0) >= 0;
}

static const char* DriverString(intptr_t stringId)
{
    switch (stringId) {
    case SAMPLE_STRING_PRODUCT: return "Kelvane sample scanner";
    case SAMPLE_STRING_TRANSPORT: return "Sheet feeder, simplex";
    default: return NULL;
    }
}

static int32_t KELAPI SampleEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2)
{
    if (msg == KEL_DRV_OPEN) {
        const int32_t declared = DeclareTags(drv);
        return declared < 0 ? declared : 0;
    }
    if (HookFires(drv, msg)) {
        /* Without its description the failure still carries its code. */
        (void)KelDrvSetErrorDescription(drv, SAMPLE_JAM_DETAIL, "Paper jammed in the sample transport");
        return KEL_PACK_ERROR(KEL_ERR_JAM, SAMPLE_JAM_DETAIL);
    }
    if (msg == KEL_DRV_GETSTRING) {
        const char* text = DriverString(param1);
        if (text != NULL) {
            if (param2 == 0) return KEL_PACK_ERROR(KEL_ERR_PARAM, 0);
            memcpy((char*)param2, text, strlen(text) + 1); /* each fits KEL_DRV_STRING_SIZE */
            return 0;
        }
    }
    return KelDrvDefaultProc(drv, msg, param1, param2);
}
