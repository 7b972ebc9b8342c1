// The entries that driver modules use for their declarations and their own state.
#include <utility>

#include "EntryGuard.h"
#include "kel_driver_sdk.h"

namespace {

// Each entry resolves the `drv` value to its driver's Instance and runs a short lambda on it, and
// the lambda's code becomes the entry's result. Declarations go to the instance's TagStore,
// descriptions to its DetailTable, and the private pointer and area callback are kept on the
// instance itself. The entries hold no state of their own.
template <class Action>
int32_t WithInstance(intptr_t drv, Action&& action)
{
    return keldflt::WithInstance(keldflt::RecordAt(drv), std::forward<Action>(action));
}

}  // namespace

int32_t KELAPI KelDrvDeclareTag(intptr_t drv, const KelTagDeclaration* declaration)
{
    return WithInstance(drv, [&](keldflt::Instance& instance) -> int32_t {
        return declaration != nullptr ? instance.Tags().Declare(*declaration) : KEL_ERR_PARAM;
    });
}

int32_t KELAPI KelDrvDeclareChoiceList(intptr_t drv, int32_t tag, int32_t count, const void* values)
{
    return WithInstance(drv, [&](keldflt::Instance& instance) {
        return instance.Tags().DeclareChoiceList(tag, count, values);
    });
}

int32_t KELAPI KelDrvDeclareChoiceRange(intptr_t drv, int32_t tag, intptr_t min, intptr_t max,
                                        intptr_t step)
{
    return WithInstance(drv, [&](keldflt::Instance& instance) {
        return instance.Tags().DeclareChoiceRange(tag, min, max, step);
    });
}

int32_t KELAPI KelDrvDeclareChoiceRangeRational(intptr_t drv, int32_t tag, const RAT* min,
                                                const RAT* max, const RAT* step)
{
    return WithInstance(drv, [&](keldflt::Instance& instance) -> int32_t {
        // All three bounds are dereferenced to pick the RAT overload, so a single null one rejects
        // the whole range.
        if (min == nullptr || max == nullptr || step == nullptr) return KEL_ERR_PARAM;
        return instance.Tags().DeclareChoiceRange(tag, *min, *max, *step);
    });
}

int32_t KELAPI KelDrvSetPrivate(intptr_t drv, void* data)
{
    return WithInstance(drv, [&](keldflt::Instance& instance) {
        // Only the address is stored: replacing it frees nothing, so the driver keeps ownership of
        // the old and new data.
        instance.SetPrivate(data);
        return 0;
    });
}

void* KELAPI KelDrvGetPrivate(intptr_t drv)
{
    // Stays null when the lambda does not run; the code is dropped because a pointer result cannot
    // carry it, so callers cannot tell failure from unset data.
    void* data = nullptr;
    static_cast<void>(WithInstance(drv, [&](keldflt::Instance& instance) {
        data = instance.Private();
        return 0;
    }));
    return data;
}

int32_t KELAPI KelDrvSetErrorDescription(intptr_t drv, int32_t detail, const char* text)
{
    return WithInstance(drv, [&](keldflt::Instance& instance) -> int32_t {
        // The table's key is 16 bits wide: without the range check 0x10000 would wrap to 0 and
        // replace that description. A null text cannot initialise the std::string that Set takes.
        if (detail < 0 || detail > 0xFFFF || text == nullptr) return KEL_ERR_PARAM;
        instance.Details().Set(static_cast<uint16_t>(detail), text);
        return 0;
    });
}

int32_t KELAPI KelDrvGetAreaDialogCallback(intptr_t drv, KelAreaDialogCallback* callback,
                                           intptr_t* param)
{
    return WithInstance(drv, [&](keldflt::Instance& instance) {
        // One copy supplies both outputs, so callback and param come from the same read; either
        // pointer may be null to skip that half.
        const auto area = instance.GetAreaCallback();
        if (callback != nullptr) *callback = area.callback;
        if (param != nullptr) *param = area.param;
        return 0;
    });
}
