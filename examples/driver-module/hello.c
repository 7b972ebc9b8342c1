/* A minimal native driver module: one tag with a list of allowed values; every other message is
 * answered by the SDK's default handler (tag store, sub-drivers, forwarding to the next driver). */
#include <kelsdk/kel_driver_sdk.h>

enum { HELLO_TAG_GREETING_STYLE = 0x7E01 }; /* BYTE: 0 plain, 1 friendly, 2 formal */

static int32_t KELAPI HelloEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    if (msg == KEL_DRV_OPEN) {
        static const intptr_t friendly = 1;
        static const intptr_t styles[] = {0, 1, 2};
        const KelTagDeclaration style = {HELLO_TAG_GREETING_STYLE, KELTAG_BYTE, 0, "GreetingStyle", 1, &friendly};
        int32_t result = KelDrvDeclareTag(drv, &style);
        if (result == 0) result = KelDrvDeclareChoiceList(drv, HELLO_TAG_GREETING_STYLE, 3, styles);
        if (result != 0) return result;
    }
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

KEL_DRIVER_MODULE("hello", HelloEntry, 1, 1, 0, 0, 0, "Hello Model");
