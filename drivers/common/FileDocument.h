// What the file driver modules share: the document they hold. A file driver's root keeps the
// image document named by its KEL_TAG_IF_DOCUMENT tag: the handle is checked and held (one more
// holder of the document, KelIFDocRetain) when the tag is set at the root, the held one released
// when the tag changes and when the root closes. Sub-drivers reach the document through the root.
#pragma once

#include <keltiffn/keltiffn.h>

#include <cstdint>
#include <string>

namespace kelfile {

// Lives in the root's private data.
class HeldDocument {
public:
    HeldDocument() = default;
    ~HeldDocument();
    HeldDocument(const HeldDocument&) = delete;
    HeldDocument& operator=(const HeldDocument&) = delete;

    KelIFDocRef Get() const noexcept { return m_Doc; }
    // Takes `doc` (0 lets go); KEL_ERR_HANDLE for a handle that names no document, which keeps
    // the document held before.
    int32_t Replace(KelIFDocRef doc) noexcept;

private:
    KelIFDocRef m_Doc = 0;
};

// Answers a tag set message of KEL_TAG_IF_DOCUMENT: at the root the document is checked and held
// and the tag stored; below the root the tag cannot change (packed KEL_ERR_ACCESS).
int32_t SetDocumentTag(intptr_t drv, HeldDocument& held, int32_t msg, intptr_t param1, intptr_t param2);

// True for a tag set message of KEL_TAG_IF_DOCUMENT.
bool IsDocumentTagSet(int32_t msg, intptr_t param1) noexcept;

// The text of the document's last error, for a failure description.
std::string DocumentErrorText(KelIFDocRef doc);

// Records `description` for `detail` and answers KEL_PACK_ERROR(number of `code`, detail).
int32_t Fail(intptr_t drv, int32_t code, uint16_t detail, const std::string& description);

// Declares KEL_TAG_IF_DOCUMENT (a long, 0 for no document, left out of tag-set saving: a handle
// is no setting).
int32_t DeclareDocumentTag(intptr_t drv);

}  // namespace kelfile
