// The entries that driver modules use for their declarations, their own state, their place among
// sub-drivers, their choice tree and their area-dialog painting.
#include <algorithm>
#include <limits>
#include <utility>

#include "EntryGuard.h"
#include <kelsdk/kel_driver_sdk.h>

namespace {

// Turns the driver's integer handle into a record and runs `action` with its instance held. The
// handle is looked up before `action` checks any argument, so a stale handle with a null pointer
// answers KEL_ERR_HANDLE, not KEL_ERR_PARAM. Exceptions from `action` come back as codes.
template <class Action>
int32_t WithInstance(intptr_t drv, Action&& action) {
    return keldflt::WithInstance(keldflt::RecordAt(drv), std::forward<Action>(action));
}

}  // namespace

int32_t KELAPI KelDrvDeclareTag(intptr_t drv, const KelTagDeclaration* declaration) {
    return WithInstance(drv, [&](keldflt::Instance& instance) -> int32_t {
        return declaration != nullptr ? instance.Tags().Declare(*declaration) : KEL_ERR_PARAM;
    });
}

int32_t KELAPI KelDrvDeclareTags(intptr_t drv, const KelTagDeclaration* declarations, int32_t count) {
    return WithInstance(drv, [&](keldflt::Instance& instance) -> int32_t {
        // A null table is accepted with a count of 0, which declares nothing and succeeds.
        if (count < 0 || (count > 0 && declarations == nullptr)) return KEL_ERR_PARAM;
        for (int32_t i = 0; i < count; ++i) {
            // Stops at the first refusal without undoing earlier calls: if the third of five
            // fails, two have been declared and the last two are not tried.
            if (const int32_t code = instance.Tags().Declare(declarations[i]); code < 0) return code;
        }
        return 0;
    });
}

int32_t KELAPI KelDrvDeclareChoiceList(intptr_t drv, int32_t tag, int32_t count, const void* values) {
    return WithInstance(
        drv, [&](keldflt::Instance& instance) { return instance.Tags().DeclareChoiceList(tag, count, values); });
}

int32_t KELAPI KelDrvDeclareChoiceRange(intptr_t drv, int32_t tag, intptr_t min, intptr_t max, intptr_t step) {
    return WithInstance(
        drv, [&](keldflt::Instance& instance) { return instance.Tags().DeclareChoiceRange(tag, min, max, step); });
}

int32_t KELAPI KelDrvDeclareChoiceRangeRational(intptr_t drv, int32_t tag, const RAT* min, const RAT* max,
                                                const RAT* step) {
    return WithInstance(drv, [&](keldflt::Instance& instance) -> int32_t {
        // The rationals arrive as pointers and are passed on by value, so all three must be
        // present before they are dereferenced.
        if (min == nullptr || max == nullptr || step == nullptr) return KEL_ERR_PARAM;
        return instance.Tags().DeclareChoiceRange(tag, *min, *max, *step);
    });
}

int32_t KELAPI KelDrvSetPrivate(intptr_t drv, void* data) {
    return WithInstance(drv, [&](keldflt::Instance& instance) {
        instance.SetPrivate(data);
        return 0;
    });
}

void* KELAPI KelDrvGetPrivate(intptr_t drv) {
    // The return type has no room for an error code, so null stands both for a handle without an
    // instance and for private data that is null.
    void* data = nullptr;
    static_cast<void>(WithInstance(drv, [&](keldflt::Instance& instance) {
        data = instance.Private();
        return 0;
    }));
    return data;
}

int32_t KELAPI KelDrvSetErrorDescription(intptr_t drv, int32_t detail, const char* text) {
    return WithInstance(drv, [&](keldflt::Instance& instance) -> int32_t {
        // The range is checked before the cast to 16 bits; otherwise 0x10000 would be stored as
        // detail 0.
        if (detail < 0 || detail > 0xFFFF || text == nullptr) return KEL_ERR_PARAM;
        instance.Details().Set(static_cast<uint16_t>(detail), text);
        return 0;
    });
}

int32_t KELAPI KelDrvGetAreaDialogCallback(intptr_t drv, KelAreaDialogCallback* callback, intptr_t* param) {
    return WithInstance(drv, [&](keldflt::Instance& instance) {
        // Taken once as a copy, so the callback and its parameter come from the same reading.
        // Either output pointer may be null when the caller wants only the other value.
        const auto area = instance.GetAreaCallback();
        if (callback != nullptr) *callback = area.callback;
        if (param != nullptr) *param = area.param;
        return 0;
    });
}

intptr_t KELAPI KelDrvGetParent(intptr_t drv) {
    intptr_t parent = 0;
    static_cast<void>(WithInstance(drv, [&](keldflt::Instance& instance) {
        // The parent is looked up by its id on each call. The result stays 0 when the lookup finds
        // nothing, as it does for a bad `drv`.
        if (const auto found = keldflt::FindById(instance.ParentId())) parent = found->Address();
        return 0;
    }));
    return parent;
}

intptr_t KELAPI KelDrvGetRoot(intptr_t drv) {
    intptr_t root = 0;
    static_cast<void>(WithInstance(drv, [&](keldflt::Instance& instance) {
        // Works as in KelDrvGetParent: 0 means either that `drv` was bad or that the root was not
        // found.
        if (const auto found = keldflt::FindById(instance.RootId())) root = found->Address();
        return 0;
    }));
    return root;
}

int32_t KELAPI KelDrvGetDepth(intptr_t drv) {
    // The depth shares the return value with the error codes, so a caller must rule out an error
    // before using it.
    return WithInstance(drv, [&](keldflt::Instance& instance) { return instance.Depth(); });
}

int32_t KELAPI KelDrvSetChoiceTree(intptr_t drv, const KelChoiceNode* const* table, int16_t count) {
    return WithInstance(drv,
                        [&](keldflt::Instance& instance) { return instance.Family().choiceTree.Set(table, count); });
}

// Needs no instance. Rows are laid out without padding, so a width of 100 gives a row of 400
// bytes. The surface keeps the `pixels` pointer, so the buffer must outlive it; on KEL_ERR_PARAM
// the surface is not written.
int32_t KELAPI KelDrvInitPaintSurface(KelPaintSurface* surface, uint8_t* pixels, int32_t width, int32_t height) {
    constexpr int32_t kBytesPerPixel = 4;
    // The width bound keeps the row size within int32_t: 536870911 * 4 is 2147483644, while one
    // pixel more would overflow.
    if (surface == nullptr || pixels == nullptr || width <= 0 || height <= 0 ||
        width > std::numeric_limits<int32_t>::max() / kBytesPerPixel)
        return KEL_ERR_PARAM;
    *surface = KelPaintSurface{pixels, width, height, width * kBytesPerPixel};
    return 0;
}

int32_t KELAPI KelDrvPaintArea(intptr_t drv, KelPaintSurface* surface, const int32_t firstRect[4],
                               const int32_t secondRect[4]) {
    return WithInstance(drv, [&](keldflt::Instance& instance) -> int32_t {
        if (surface == nullptr || firstRect == nullptr || secondRect == nullptr) return KEL_ERR_PARAM;
        const auto area = instance.GetAreaCallback();
        // Having no callback is no error: nothing is painted and the answer is 0, though null
        // arguments were already refused above.
        if (area.callback == nullptr) return 0;
        // Lives on this stack frame, so the callback may use the pointer to it only until it
        // returns.
        KelAreaPaintInfo info{};
        info.surface = surface;
        // The callback gets copies of both rectangles, so changing them does not touch the
        // caller's arrays; the surface is shared by pointer.
        std::copy_n(firstRect, 4, info.firstRect);
        std::copy_n(secondRect, 4, info.secondRect);
        // The callback's own result becomes the answer of this entry, and the instance stays held
        // while it runs.
        return area.callback(KEL_AREA_PAINT_MESSAGE, reinterpret_cast<intptr_t>(&info), area.param);
    });
}
