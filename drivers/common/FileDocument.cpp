/*
 * Ties a driver's hold on an open document to the tag that carries its handle. A set of that tag,
 * recognised by IsDocumentTagSet, goes to SetDocumentTag, which takes the hold before storing the
 * value. The remaining helpers declare the tag and turn failures into described, packed codes.
 */
#include "FileDocument.h"

#include <keldfltn/keldfltn.h>
#include <kelsdk/kel_driver_sdk.h>

namespace kelfile {

HeldDocument::~HeldDocument() {
    // The last holder's release closes the document; nothing more can be done about its failure.
    if (m_Doc != 0) static_cast<void>(KelIFFree(m_Doc));
}

// If the retain fails, the old document stays held; passing 0 only lets go of the current one.
int32_t HeldDocument::Replace(KelIFDocRef doc) noexcept {
    if (doc == m_Doc) return 0;
    if (doc != 0) {
        if (const int32_t code = KelIFDocRetain(doc); code < 0) return code;
    }
    // The new document is held before the old one is let go.
    if (m_Doc != 0) static_cast<void>(KelIFFree(m_Doc));
    m_Doc = doc;
    return 0;
}

bool IsDocumentTagSet(int32_t msg, intptr_t param1) noexcept {
    return KelIsTagSetMessage(msg) && KelParamTag(param1) == KEL_TAG_IF_DOCUMENT;
}

int32_t SetDocumentTag(intptr_t drv, HeldDocument& held, int32_t msg, intptr_t param1, intptr_t param2) {
    // IsDocumentTagSet does not look at depth or index, so those limits are enforced here.
    if (KelDrvGetDepth(drv) != KEL_DRV_DEPTH_ROOT || msg != KEL_TAG_SET_LONG || KelParamIndex(param1) != 0)
        return KEL_PACKED(KEL_ERR_ACCESS);
    const KelIFDocRef previous = held.Get();
    // A handle that cannot be retained never reaches the tag.
    if (const int32_t code = held.Replace(param2); code < 0) return code;
    const int32_t stored = KelDrvDefaultProc(drv, msg, param1, param2);
    if (stored < 0) static_cast<void>(held.Replace(previous));
    return stored;
}

std::string DocumentErrorText(KelIFDocRef doc) {
    char text[512] = {};
    if (KelIFErrorText(doc, text, sizeof text) < 0) return "The document gives no reason.";
    return text;
}

int32_t Fail(intptr_t drv, int32_t code, uint16_t detail, const std::string& description) {
    // Without its description the failure still carries its code.
    static_cast<void>(KelDrvSetErrorDescription(drv, detail, description.c_str()));
    // Only the number of code is kept; detail is packed in beside it.
    return KEL_PACK_ERROR(KelErrorNumber(code), detail);
}

int32_t DeclareDocumentTag(intptr_t drv) {
    // Static because the declaration keeps this address. HeldDocument treats 0 as no document.
    static const intptr_t none = 0;
    static const KelTagDeclaration document{KEL_TAG_IF_DOCUMENT, KELTAG_LONG, KELTAG_NOSAVE | KELTAG_ANYCHOICE,
                                            "Document",          1,           &none};
    return KelDrvDeclareTag(drv, &document);
}

}  // namespace kelfile
