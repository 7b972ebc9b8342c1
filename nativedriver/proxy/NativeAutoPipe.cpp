/*
 * Checks the wanted output tags, packs them into a TAGLIST and asks the library for the matching
 * pipe string. The constructor starts the library's service and raises if that fails; the
 * destructor ends it. GetPipeString goes through the static KelAutoPipeVarn, which holds the lock
 * just for the native call and returns the raw code; RetVal turns a failure into an exception
 * after the lock is released.
 */
#include "proxy/NativeAutoPipe.h"

#include "binding/RetVal.h"
#include "core/Exceptions.h"
#include "native/KelDfltNative.h"
#include "proxy/NativeDriver.h"

#include <array>
#include <typeinfo>

namespace Kelvane::Drivers {

using Native::keldflt;

std::mutex& NativeAutoPipe::m_AutoPipeLock() {
    static std::mutex lock;
    return lock;
}

NativeAutoPipe::NativeAutoPipe() { RetVal{keldflt().KelAutoPipeInitEx(0)}; }

NativeAutoPipe::~NativeAutoPipe() { KelAutoPipeDone(); }

int32_t NativeAutoPipe::KelAutoPipeVarn(const KelDrvHandle* lpDriver, const TAGLIST* outTags, char* returnedPipe) {
    std::lock_guard lock(m_AutoPipeLock());
    return keldflt().KelAutoPipeVarn(lpDriver, outTags, returnedPipe);
}

void NativeAutoPipe::KelAutoPipeDone() {
    std::lock_guard lock(m_AutoPipeLock());
    keldflt().KelAutoPipeDone();
}

std::string NativeAutoPipe::GetPipeString(NativeDriver& sourceDriver,
                                          const std::vector<std::shared_ptr<ITag>>& outTags) {
    if (outTags.size() > static_cast<size_t>(KEL_AUTOPIPE_MAX_TAGS)) {
        throw ArgumentError("outTags: at most " + std::to_string(KEL_AUTOPIPE_MAX_TAGS) +
                            " output tags fit the request");
    }
    TAGLIST list{};
    list.count = static_cast<int32_t>(outTags.size());
    for (size_t i = 0; i < outTags.size(); ++i) {
        if (!outTags[i]) throw ArgumentNullError("outTags[" + std::to_string(i) + "]");
        const ITag& tag = *outTags[i];
        // The length is tested first, so an empty tag is refused before its type counts; the type
        // test guards the any_cast below.
        if (tag.Length() == 0 || tag.ValueType() != typeid(int32_t)) {
            throw KelInvalidTypeException("The value of output tag " + std::to_string(tag.TagId().Value()) +
                                          " is not a 32-bit integer.");
        }
        list.pairs[i].tag = tag.TagId().Value();
        list.pairs[i].value = std::any_cast<int32_t>(tag.Value());
    }
    std::array<char, KEL_AUTOPIPE_TEXT_SIZE> pipe{};
    RetVal{KelAutoPipeVarn(sourceDriver.Handle().Use(), &list, pipe.data())};
    // Ends the text inside the buffer even if the library filled it completely.
    pipe.back() = '\0';
    return pipe.data();
}

}  // namespace Kelvane::Drivers
