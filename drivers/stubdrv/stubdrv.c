/* The stub driver: the last member of a native chain that stands for the framework drivers
 * behind it. It keeps one tag, TAG_EDRIVER_CALLBACK, that holds a KelDrvEntry of the framework
 * side; every message other than its life cycle and its own tag goes to that callback, called
 * with this driver's record and the message's parameters, and the callback's answer goes back to
 * the sender. With no callback set, messages get the default answers. */
#include <kelsdk/kel_driver_sdk.h>

static int32_t KELAPI StubEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2);

KEL_DRIVER_MODULE("stubdrv", StubEntry, 0, 1, 0, 0, 0, "Stub driver");

static int IsOwnTagMessage(int32_t msg, intptr_t param1) {
    if (KelParamTag(param1) != TAG_EDRIVER_CALLBACK) return 0;
    return msg == KEL_TAG_SET_LONG || msg == KEL_TAG_GET_LONG || msg == KEL_TAG_GET_TYPE || msg == KEL_TAG_GET_LENGTH;
}

static int32_t KELAPI StubEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    if (msg == KEL_DRV_OPEN) {
        static const intptr_t noCallback = 0;
        /* An address of this process: never saved with the tag set. */
        const KelTagDeclaration callbackTag = {TAG_EDRIVER_CALLBACK, KELTAG_LONG, KELTAG_NOSAVE,
                                               "EDriverCallback",    1,           &noCallback};
        const int32_t declared = KelDrvDeclareTag(drv, &callbackTag);
        return declared < 0 ? declared : KelDrvDefaultProc(drv, msg, param1, param2);
    }
    if (msg == KEL_DRV_CLOSE || msg == KEL_DRV_INIT || IsOwnTagMessage(msg, param1))
        return KelDrvDefaultProc(drv, msg, param1, param2);

    intptr_t callback = 0;
    const int32_t read = KelDrvDefaultProc(drv, KEL_TAG_GET_LONG, TAG_EDRIVER_CALLBACK, (intptr_t)&callback);
    if (read < 0 || callback == 0) return KelDrvDefaultProc(drv, msg, param1, param2);
    return ((KelDrvEntry)callback)(drv, msg, param1, param2);
}
