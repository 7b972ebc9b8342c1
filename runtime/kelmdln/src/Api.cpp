// The exported entries of libkelmdln: argument checks, handle lookups and locks around the page,
// settings and palette objects.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "EntryGuard.h"
#include "PngFile.h"
#include "Registry.h"
#include "Render.h"
#include <kelmdln/kelmdln.h>

using kelmdln::Fail;
using kelmdln::Guarded;
using kelmdln::Objects;
using kelmdln::Required;

namespace kelmdln {

// The one set of handle tables that the entries below share. A function-local static is built on
// first use, and the language makes that first use thread-safe, so an entry works without a
// KelmInitialize call before it.
Registry& Objects() {
    static Registry registry;
    return registry;
}

}  // namespace kelmdln

namespace {

// Clears an out-handle first, so that a caller that does not look at the result holds 0, which
// names nothing, rather than what the variable held before.
int32_t& ClearedHandle(int32_t* handle, const char* name) {
    // Required comes first because the next line writes through the pointer. The returned
    // reference lets the caller store the new handle as its last step, so a failure in between
    // leaves 0 there.
    int32_t& out = Required(handle, name);
    out = 0;
    return out;
}

// The upper limit also keeps the index arithmetic of the conversions within int32_t: 3 x 65536 is
// 196608.
void CheckPaletteCount(int32_t n) {
    if (n < 0 || n > KELM_MAX_PALETTE_COLORS)
        Fail(KEL_ERR_PARAM, "{0} colours is outside 0..{1}", n, int{KELM_MAX_PALETTE_COLORS});
}

// Runs `action` on the page behind a handle while other readers may do the same. The action gets
// its checks and its result through Guarded, so it can call Fail at any depth; use this form for
// actions that leave the page unchanged.
template <class Action>
int32_t WithPageShared(int32_t page, Action&& action) noexcept {
    return Guarded([&]() -> int32_t {
        const auto object = Objects().pages.Find(page);
        // `object` is declared before `lock` and so destroyed after it: the mutex is released
        // while the page is still held, even if another thread has freed the handle meanwhile.
        std::shared_lock lock(object->Lock());
        return action(*object);
    });
}

// The exclusive twin of WithPageShared, for actions that change the page. It waits for running
// readers and keeps new ones out until the action has returned, so no reader sees half an append.
template <class Action>
int32_t WithPage(int32_t page, Action&& action) noexcept {
    return Guarded([&]() -> int32_t {
        const auto object = Objects().pages.Find(page);
        std::unique_lock lock(object->Lock());
        return action(*object);
    });
}

// Palettes have a single exclusive lock, so even two reads of one palette run one after the other.
template <class Action>
int32_t WithPalette(int32_t palette, Action&& action) noexcept {
    return Guarded([&]() -> int32_t {
        const auto object = Objects().palettes.Find(palette);
        std::lock_guard lock(object->Lock());
        return action(*object);
    });
}

}  // namespace

// ---- Library ----------------------------------------------------------------------------------

int32_t KELAPI KelmInitialize(void) {
    return Guarded([] {
        Objects();  // every entry also gets here on its own: initialising is only ever early
        return 0;
    });
}

// Can be called twice: first with a null text or size 0 to learn the length, then with a buffer of
// that length plus one. The answer is the full length even when the text was cut.
int32_t KELAPI KelmGetErrorText(int32_t code, char* text, int32_t size) {
    return Guarded([&]() -> int32_t {
        if (size < 0) Fail(KEL_ERR_PARAM, "size {0} is negative", size);
        const std::string message = kelmdln::ErrorTextOf(code);
        if (text != nullptr && size > 0) {
            // Leaves room for the terminator: a 20-byte message and size 8 copy 7 bytes and answer
            // 20, while size 1 writes the terminator alone. The test above keeps size - 1 from
            // wrapping round at 0.
            const size_t copied = std::min(message.size(), static_cast<size_t>(size) - 1);
            std::memcpy(text, message.data(), copied);
            text[copied] = '\0';
        }
        return static_cast<int32_t>(message.size());
    });
}

// ---- Settings ---------------------------------------------------------------------------------

int32_t KELAPI KelmSettingsNew(int32_t* settings, int32_t count) {
    // The handle is cleared before the count is checked, so a refused count still leaves 0 in the
    // caller's variable.
    return Guarded([&] {
        int32_t& out = ClearedHandle(settings, "settings");
        if (count < 1 || count > KELM_MAX_SETTINGS_BLOCKS)
            Fail(KEL_ERR_PARAM, "{0} settings blocks: a handle holds 1..{1}", count, int{KELM_MAX_SETTINGS_BLOCKS});
        out = Objects().settings.Add(std::make_shared<kelmdln::Settings>(count));
        return 0;
    });
}

int32_t KELAPI KelmSettingsFree(int32_t settings) {
    return Guarded([&] {
        Objects().settings.Remove(settings);
        return 0;
    });
}

int32_t KELAPI KelmSettingsSet(int32_t settings, int32_t tag, int32_t index, int32_t count, int32_t value) {
    return Guarded([&] {
        const auto object = Objects().settings.Find(settings);
        std::lock_guard lock(object->Lock());
        if (count < 0) Fail(KEL_ERR_PARAM, "block count {0} is negative", count);
        // A count of 0 means one block, the same as 1.
        const int32_t blocks = std::max(count, 1);
        // Compares against a difference because index + blocks could overflow for large arguments.
        // With 4 blocks, index 2 and count 3, the last possible start is 4 - 3 = 1, so the call is
        // refused. The message widens to 64 bits for the same reason.
        if (index < 0 || index > object->Count() - blocks)
            Fail(KEL_ERR_PARAM, "settings blocks {0} to {1}: the handle holds {2}", index, int64_t{index} + blocks - 1,
                 object->Count());
        // A refused value is refused by the first block, before any block changes.
        for (int32_t i = 0; i < blocks; ++i) object->Block(index + i).Set(tag, value);
        return 0;
    });
}

int32_t KELAPI KelmSettingsGet(int32_t settings, int32_t tag, int32_t index, int32_t* value) {
    return Guarded([&] {
        int32_t& out = Required(value, "value");
        const auto object = Objects().settings.Find(settings);
        std::lock_guard lock(object->Lock());
        // Both lookups finish before the assignment, so a failing one leaves the caller's value as
        // it was.
        out = object->Block(index).Get(tag);
        return 0;
    });
}

// ---- Pages ------------------------------------------------------------------------------------

int32_t KELAPI KelmPageNew(int32_t* page) {
    return Guarded([&] {
        int32_t& out = ClearedHandle(page, "page");
        out = Objects().pages.Add(std::make_shared<kelmdln::Page>());
        return 0;
    });
}

// Takes the handle out of the table without waiting for the page's lock. A call that has already
// found the page keeps its own hold on it and runs to its end.
int32_t KELAPI KelmPageFree(int32_t page) {
    return Guarded([&] {
        Objects().pages.Remove(page);
        return 0;
    });
}

int32_t KELAPI KelmPageGet(int32_t page, int32_t tag, int32_t* value) {
    return WithPageShared(page, [&](const kelmdln::Page& object) {
        Required(value, "value") = object.Get(tag);
        return 0;
    });
}

int32_t KELAPI KelmPageSet(int32_t page, int32_t tag, int32_t value) {
    return WithPage(page, [&](kelmdln::Page& object) {
        object.Set(tag, value);
        return 0;
    });
}

int32_t KELAPI KelmPageSetMany(int32_t page, int32_t tag, int32_t count, const uint16_t* values) {
    return WithPage(page, [&](kelmdln::Page& object) {
        object.SetMany(tag, count, values);
        return 0;
    });
}

int32_t KELAPI KelmPageGetMany(int32_t page, int32_t tag, int32_t count, uint16_t* values) {
    return WithPageShared(page, [&](const kelmdln::Page& object) { return object.GetMany(tag, count, values); });
}

int32_t KELAPI KelmPageStore(int32_t page, const void* data, uint32_t count) {
    return WithPage(page, [&](kelmdln::Page& object) {
        object.Append(static_cast<const uint8_t*>(data), count);
        return 0;
    });
}

int32_t KELAPI KelmPageStoreHuge(int32_t page, const void* data, int32_t count) {
    return WithPage(page, [&](kelmdln::Page& object) {
        // Must come before the cast, which would turn -1 into 4294967295 bytes to read.
        if (count < 0) Fail(KEL_ERR_PARAM, "byte count {0} is negative", count);
        object.Append(static_cast<const uint8_t*>(data), static_cast<uint32_t>(count));
        return 0;
    });
}

int32_t KELAPI KelmPageStoreRows(int32_t page, const void* firstRow, intptr_t stride, int32_t rows) {
    return WithPage(page, [&](kelmdln::Page& object) {
        object.AppendRows(static_cast<const uint8_t*>(firstRow), stride, rows);
        return 0;
    });
}

int32_t KELAPI KelmPageEnd(int32_t page) {
    return WithPage(page, [&](kelmdln::Page& object) {
        object.End();
        return 0;
    });
}

// Holds the shared lock for the whole copy, so the rows delivered by one call belong to one state
// of the page.
int32_t KELAPI KelmPageReadRows(int32_t page, int32_t first, int32_t rows, void* dest, intptr_t stride) {
    return WithPageShared(page, [&](const kelmdln::Page& object) {
        object.ReadRows(first, rows, static_cast<uint8_t*>(dest), stride);
        return 0;
    });
}

int32_t KELAPI KelmFormatBytesPerLine(int32_t samplesPerPixel, int32_t bitsPerSample, int32_t width, int64_t* bytes) {
    return Guarded([&] {
        int64_t& out = Required(bytes, "bytes");
        if (width < 0 || width > KELM_MAX_DIMENSION)
            Fail(KEL_ERR_PARAM, "width {0} is outside 0..{1}", width, int{KELM_MAX_DIMENSION});
        // The row length does not depend on the photometric; take one that goes with the samples.
        const kelmdln::PixelFormat format{samplesPerPixel, bitsPerSample, samplesPerPixel == 1 ? 1 : 2};
        // Has to precede the next line, which dereferences the row length without testing it; a
        // format that pages cannot hold leaves the call here.
        kelmdln::CheckPageFormat(format);
        out = *kelmdln::PackedRowBytes(format, width);
        return 0;
    });
}

int32_t KELAPI KelmPageLoadPng(const char* path, int32_t* page) {
    return Guarded([&] {
        int32_t& out = ClearedHandle(page, "page");
        // The file is decoded completely before the page enters the table. Until then no other
        // thread can name the page, so no lock is needed, and a failed load adds no handle.
        out = Objects().pages.Add(kelmdln::LoadPng(&Required(path, "path")));
        return 0;
    });
}

int32_t KELAPI KelmPageSavePng(int32_t page, const char* path) {
    // The shared lock lasts until the file is written: other readers go on, but a change of this
    // page waits for the disk.
    return WithPageShared(page, [&](const kelmdln::Page& object) {
        kelmdln::SavePng(object, &Required(path, "path"));
        return 0;
    });
}

// ---- Palettes ---------------------------------------------------------------------------------

int32_t KELAPI KelmPaletteNew(intptr_t window, int32_t* palette) {
    static_cast<void>(window);  // palettes belong to no window here
    return Guarded([&] {
        int32_t& out = ClearedHandle(palette, "palette");
        out = Objects().palettes.Add(std::make_shared<kelmdln::Palette>());
        return 0;
    });
}

int32_t KELAPI KelmPaletteRelease(int32_t palette) {
    return Guarded([&] {
        Objects().palettes.Remove(palette);
        return 0;
    });
}

int32_t KELAPI KelmPaletteGet(int32_t palette, int32_t tag, int32_t* value) {
    return WithPalette(palette, [&](const kelmdln::Palette& object) {
        int32_t& out = Required(value, "value");
        // The number of colours is the one value a palette offers by tag; the colours themselves
        // go through KelmPaletteGetColors and KelmPaletteSetColors.
        if (tag != KELMPALT_NUMCOLORS) Fail(KEL_ERR_BADTAG, "tag {0} is not a palette tag", tag);
        out = object.Count();
        return 0;
    });
}

int32_t KELAPI KelmPaletteSet(int32_t palette, int32_t tag, int32_t value) {
    return WithPalette(palette, [&](kelmdln::Palette& object) {
        if (tag != KELMPALT_NUMCOLORS) Fail(KEL_ERR_BADTAG, "tag {0} is not a palette tag", tag);
        object.Resize(value);
        return 0;
    });
}

int32_t KELAPI KelmPaletteGetColors(int32_t palette, int32_t start, int32_t count, uint16_t* entries) {
    return WithPalette(palette, [&](const kelmdln::Palette& object) {
        object.GetColors(start, count, entries);
        return 0;
    });
}

int32_t KELAPI KelmPaletteSetColors(int32_t palette, int32_t start, int32_t count, const uint16_t* entries) {
    return WithPalette(palette, [&](kelmdln::Palette& object) {
        object.SetColors(start, count, entries);
        return 0;
    });
}

// Goes from three planes to interleaved triples. With n = 2, the blue of colour 0 is read from
// entries[2 * 2 + 0] = entries[4] and written to rgb[2]. The two arrays must not overlap, since
// writing starts while entries are still to be read.
int32_t KELAPI KelmPaletteConvertFromTiff(int32_t n, const uint16_t* entries, uint8_t* rgb) {
    return Guarded([&] {
        CheckPaletteCount(n);
        // Returns ahead of the pointer checks, so an empty conversion may pass null for both
        // arrays.
        if (n == 0) return 0;
        Required(entries, "entries");
        Required(rgb, "rgb");
        for (int32_t i = 0; i < n; ++i)
            for (int32_t channel = 0; channel < 3; ++channel)
                rgb[3 * i + channel] = kelmdln::To8Bits(entries[channel * n + i]);
        return 0;
    });
}

// The reverse of KelmPaletteConvertFromTiff with the same index rule: for n = 2, rgb[3], the red
// of colour 1, goes to entries[1]. Count 0 again succeeds with null arrays, and the arrays must
// not overlap.
int32_t KELAPI KelmPaletteConvertToTiff(int32_t n, const uint8_t* rgb, uint16_t* entries) {
    return Guarded([&] {
        CheckPaletteCount(n);
        if (n == 0) return 0;
        Required(rgb, "rgb");
        Required(entries, "entries");
        for (int32_t i = 0; i < n; ++i)
            for (int32_t channel = 0; channel < 3; ++channel)
                entries[channel * n + i] = kelmdln::To16Bits(rgb[3 * i + channel]);
        return 0;
    });
}

// ---- Region extraction ------------------------------------------------------------------------

namespace {

// A copy of settings block `index`, taken under the settings' lock: an extraction then runs on
// values that no other thread changes half-way.
kelmdln::SettingsBlock BlockOf(int32_t settings, int32_t index) {
    // The return value is copied while the lock is still held. Since the lock ends with this
    // function, callers can lock a page afterwards without ever holding a settings lock and a page
    // lock together.
    const auto object = Objects().settings.Find(settings);
    std::lock_guard lock(object->Lock());
    return object->Block(index);
}

// Call it with the page's lock held, and keep that lock for the work that follows, so that the
// answer still describes the page being read.
void CheckComplete(const kelmdln::Page& page) {
    if (!page.Ended()) Fail(KEL_ERR_NOTDONE, "the page is not complete: KelmPageEnd completes it");
}

kelmdln::Rect64 Rect64Of(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// Refuses an argument this library has no use for instead of ignoring it, so that a caller learns
// that the request has no effect here.
void CheckUnused(const char* name, int64_t value) {
    if (value != 0) Fail(KEL_ERR_PARAM, "{0} {1} is not supported: pass 0", name, value);
}

// Shows the page through the block for every point: page to surface or back.
template <class Convert>
int32_t TransformPoints(int32_t page, int32_t settings, int32_t index, const RECT* rect, POINT* points, int32_t count,
                        Convert&& convert) noexcept {
    // Converts in two passes over the points, with `convert` supplying the direction. It works in
    // 64 bits on copies of the coordinates, and the page stays under its shared lock from building
    // the view to the last point.
    return Guarded([&] {
        if (count < 0) Fail(KEL_ERR_PARAM, "point count {0} is negative", count);
        if (count > 0) Required(points, "points");
        const auto pageObject = Objects().pages.Find(page);
        // Copied before the page is locked, so the settings lock has been released by then.
        const kelmdln::SettingsBlock block = BlockOf(settings, index);
        std::shared_lock lock(pageObject->Lock());
        const kelmdln::View view = kelmdln::ViewOf(*pageObject, block);
        // The surface position of output pixel 0: with rect->left 10 and offset 4 it is 6, so
        // output pixel 4 lands on surface column 10. KelmRectPaint uses the same relation with the
        // sign turned; change both together, or points drift from the painted picture.
        const int64_t originX = (rect != nullptr ? rect->left : 0) - int64_t{block.offsetX};
        const int64_t originY = (rect != nullptr ? rect->top : 0) - int64_t{block.offsetY};
        // This pass writes nothing. One result outside 32 bits fails the call while the caller's
        // points are all still unconverted.
        for (int32_t i = 0; i < count; ++i) {
            int64_t x = points[i].x, y = points[i].y;
            convert(view, originX, originY, x, y);
            if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
                Fail(KEL_ERR_PARAM, "point {0}, {1} converts to {2}, {3}, outside 32-bit coordinates", points[i].x,
                     points[i].y, x, y);
        }
        // Repeats the conversion now that every result is known to fit, which avoids a temporary
        // array. It relies on `convert` giving the same answer for the same input.
        for (int32_t i = 0; i < count; ++i) {
            int64_t x = points[i].x, y = points[i].y;
            convert(view, originX, originY, x, y);
            points[i] = {static_cast<int32_t>(x), static_cast<int32_t>(y)};
        }
        return 0;
    });
}

}  // namespace

int32_t KELAPI KelmRectGetEx(int32_t page, int32_t settings, int32_t index, const RECT* rect, void* dest,
                             int32_t bytesPerLine, int32_t invert, int32_t format) {
    return Guarded([&] {
        // The format bits and the palette handle bits together cover bits 0 to 30. Bit 31 belongs
        // to neither mask and would be dropped unnoticed.
        if (format < 0) Fail(KEL_ERR_PARAM, "format {0:#x} has bit 31 set", format);
        if (invert != 0 && invert != 1) Fail(KEL_ERR_PARAM, "invert {0} is neither 0 nor 1", invert);
        const auto pageObject = Objects().pages.Find(page);
        const kelmdln::SettingsBlock block = BlockOf(settings, index);
        // A plain code has no bit in the handle mask: 0x07200080 gives 0 and selects pixel output.
        // With handle 5 added, 0x07200085 gives 5 and selects the palette branch. This works
        // because 0 is never a valid handle.
        const int32_t paletteHandle = KelmPaletteOf(format);
        if (paletteHandle == 0) {
            const RECT& region = Required(rect, "rect");
            Required(static_cast<uint8_t*>(dest), "dest");
            std::shared_lock lock(pageObject->Lock());
            // Tested under the same lock that Extract runs under, so the page cannot change
            // between the test and the last row written.
            CheckComplete(*pageObject);
            kelmdln::Extract(*pageObject, block, KelmFormatOf(format), invert != 0, Rect64Of(region),
                             static_cast<uint8_t*>(dest), bytesPerLine);
            return 0;
        }
        // Looked up before any colour is computed, so a stale handle fails without work being
        // done.
        const auto palette = Objects().palettes.Find(paletteHandle);
        std::vector<kelmdln::Color16> colors;
        {
            // The inner scope ends this lock before the palette is locked. The call therefore
            // never holds two object locks at once, which leaves no lock order to respect.
            std::shared_lock lock(pageObject->Lock());
            colors = kelmdln::PaletteOfPage(*pageObject, KelmFormatOf(format));
            // A palette page's indexes are extracted unchanged; its colours carry the settings.
            if (pageObject->Format().IsPalette()) {
                // A curve is indexed by an 8-bit value, so each 16-bit channel is narrowed, looked
                // up in its own channel's curve and widened again. Ramps of grey and bilevel pages
                // skip this step.
                const kelmdln::ChannelCurves curves = kelmdln::CurvesOf(block);
                for (auto& color : colors)
                    for (size_t c = 0; c < 3; ++c) color[c] = kelmdln::To16Bits(curves[c][kelmdln::To8Bits(color[c])]);
            }
        }
        // The colours are finished by now, so a failure while computing them leaves the palette as
        // it was.
        std::lock_guard lock(palette->Lock());
        palette->Assign(std::move(colors));
        return 0;
    });
}

// Clips the target to the surface, then extracts one piece of one row at a time into the caller's
// scratch and reorders it into the surface. The surface and its pixels belong to the caller and
// must stay valid for the whole call; dc is used as an address after nothing more than a null
// test.
int32_t KELAPI KelmRectPaint(intptr_t window, intptr_t dc, int32_t page, int32_t settings, int32_t index,
                             const RECT* dest, const RECT* clip, void* scratch, int32_t scratchSize, int32_t options,
                             int32_t rop, intptr_t callback) {
    return Guarded([&] {
        CheckUnused("window", window);
        CheckUnused("options", options);
        CheckUnused("raster operation", rop);
        CheckUnused("callback", callback);
        if (dc == 0) Fail(KEL_ERR_PARAM, "dc is null: it is the address of a KelmPaintSurface");
        const auto& surface = *reinterpret_cast<const KelmPaintSurface*>(dc);
        // An empty surface may have null pixels. The row width is multiplied in 64 bits, as width
        // * 4 can exceed int32_t, and a stride shorter than a row, negative ones included, is
        // refused.
        if (surface.width < 0 || surface.height < 0 ||
            (surface.width > 0 && surface.height > 0 && surface.pixels == nullptr) ||
            int64_t{surface.stride} < int64_t{surface.width} * 4)
            Fail(KEL_ERR_PARAM, "surface of {0} x {1} pixels with stride {2} and pixels {3}", surface.width,
                 surface.height, surface.stride, surface.pixels == nullptr ? "null" : "set");
        const RECT& target = Required(dest, "dest");
        // A smaller scratch would make the piece below 0 pixels wide, and the loop over x would
        // never advance.
        if (scratchSize < 4) Fail(KEL_ERR_PARAM, "scratch of {0} bytes cannot hold a pixel", scratchSize);
        Required(static_cast<uint8_t*>(scratch), "scratch");
        auto* buffer = static_cast<uint8_t*>(scratch);
        const auto pageObject = Objects().pages.Find(page);
        const kelmdln::SettingsBlock block = BlockOf(settings, index);
        std::shared_lock lock(pageObject->Lock());
        CheckComplete(*pageObject);
        // The surface pixels that change.
        int64_t left = std::max<int64_t>({target.left, 0}), top = std::max<int64_t>({target.top, 0});
        // Right and bottom are exclusive, so the surface's width and height serve directly as
        // limits.
        int64_t right = std::min<int64_t>(target.right, surface.width),
                bottom = std::min<int64_t>(target.bottom, surface.height);
        if (clip != nullptr) {
            left = std::max<int64_t>(left, clip->left), top = std::max<int64_t>(top, clip->top);
            right = std::min<int64_t>(right, clip->right), bottom = std::min<int64_t>(bottom, clip->bottom);
        }
        // Nothing visible is a success, not an error. Past this point the width is at least 1,
        // which the piece length below depends on.
        if (right <= left || bottom <= top) return 0;
        // Painting shows the output rows plainly: no threshold (a thresholded copy is painted instead).
        kelmdln::SettingsBlock shown = block;
        // Changed in the copy, so the shared settings block keeps its threshold for extraction.
        shown.thresholdType = 0;
        // Added to a surface position, this gives the output position. It uses the target's own
        // corner and not the clipped one, so clipping hides pixels without moving the picture:
        // target.left 10 and offset 4 give -6, and surface column 12 shows output column 6
        // whatever the clip.
        const int64_t shiftX = int64_t{block.offsetX} - target.left, shiftY = int64_t{block.offsetY} - target.top;
        // Pixels per step, at 4 bytes each. A row of 100 pixels with 120 bytes of scratch gives
        // 30, and the row is done in steps of 30, 30, 30 and 10. A larger scratch means fewer
        // extractions, up to one per row.
        const int64_t piece = std::min<int64_t>(right - left, scratchSize / 4);
        for (int64_t y = top; y < bottom; ++y) {
            for (int64_t x = left; x < right; x += piece) {
                const int64_t count = std::min(piece, right - x);
                const kelmdln::Rect64 region{x + shiftX, y + shiftY, x + shiftX + count, y + shiftY + 1};
                // A region one row high with packed output fills count * 4 bytes, which never
                // exceeds scratchSize because count is at most `piece`.
                kelmdln::Extract(*pageObject, shown, KELM_FORMAT_ARGB32, false, region, buffer, 0);
                // y and x are 64-bit, so the byte offset is not limited to 2 GiB on large
                // surfaces.
                uint8_t* pixel = surface.pixels + y * surface.stride + x * 4;
                for (int64_t i = 0; i < count; ++i, pixel += 4) {
                    const uint8_t* argb = buffer + i * 4;
                    // Moves A, R, G, B to R, G, B and an opaque alpha; the extracted alpha at
                    // argb[0] is dropped.
                    pixel[0] = argb[1], pixel[1] = argb[2], pixel[2] = argb[3], pixel[3] = 255;
                }
            }
        }
        return 0;
    });
}

int32_t KELAPI KelmTransPage2Client(intptr_t window, intptr_t dc, int32_t page, int32_t settings, int32_t index,
                                    const RECT* rect, int32_t options, POINT* points, int32_t count) {
    static_cast<void>(window);
    static_cast<void>(dc);
    static_cast<void>(options);
    return TransformPoints(page, settings, index, rect, points, count,
                           [](const kelmdln::View& view, int64_t originX, int64_t originY, int64_t& x, int64_t& y) {
                               int64_t dx, dy;
                               // The results go to separate variables because a turned page can
                               // swap the axes, and x and y are still the inputs here.
                               view.PageToDisplayed(x, y, dx, dy);
                               // Scaling comes after the turn, then the shift to the surface. With
                               // the header's edge rule, a scale of 3/2 and origin 6, displayed
                               // column 5 goes to floor(7.5) + 6 = 13.
                               x = view.X().Edge(dx) + originX;
                               y = view.Y().Edge(dy) + originY;
                           });
}

int32_t KELAPI KelmTransClient2Page(intptr_t window, intptr_t dc, int32_t page, int32_t settings, int32_t index,
                                    const RECT* rect, int32_t options, POINT* points, int32_t count) {
    static_cast<void>(window);
    static_cast<void>(dc);
    static_cast<void>(options);
    return TransformPoints(page, settings, index, rect, points, count,
                           [](const kelmdln::View& view, int64_t originX, int64_t originY, int64_t& x, int64_t& y) {
                               // Undoes the steps of KelmTransPage2Client in reverse: shift,
                               // scale, turn. Both scaled positions are computed from the old x
                               // and y before the call writes the page position into them.
                               view.DisplayedToPage(view.X().Nearest(x - originX), view.Y().Nearest(y - originY), x, y);
                           });
}
