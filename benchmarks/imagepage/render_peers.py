#!/usr/bin/python3
"""The renderer against Pillow and numpy, in one process: our engine through its C interface
(ctypes), pulled in bands of at most 32767 bytes as the page classes pull it, the peer on the same
pixels of an A4 page at 300 dpi (2480 x 3508), one thread.

Run with Debian's interpreter, which has python3-pil and python3-numpy:
    /usr/bin/python3 benchmarks/imagepage/render_peers.py build/lib/libkelmdln.so
Prints one line per work: our time, the peer's, and the ratio ours/peer (best of several runs).
"""
import ctypes
import sys
import time

import numpy
from PIL import Image

WIDTH, HEIGHT = 2480, 3508
BAND_BYTES = 32767

TAG_SCALE_X, TAG_SCALE_Y, TAG_SCALING_EX = 4096, 4097, 4100
TAG_KELM_THRESHOLDTYPE, TAG_KELM_THRESHOLDMODE = 12800, 12801
TAG_SCALING_COLOR_AVE = 0x10
FORMAT_BILEVEL, FORMAT_RGB24 = 0x00000000, 0x07300000


class Rect(ctypes.Structure):
    _fields_ = [("left", ctypes.c_int32), ("top", ctypes.c_int32), ("right", ctypes.c_int32), ("bottom", ctypes.c_int32)]


def check(code):
    if code < 0:
        raise RuntimeError(f"libkelmdln answered {code}")


def document_grey():
    """Dark strokes in lines on a light, uneven background, with noise."""
    y, x = numpy.mgrid[0:HEIGHT, 0:WIDTH]
    text = ((y // 12) % 4 != 3) & (y > 200) & (y < HEIGHT - 200) & (x > 150) & (x < WIDTH - 150)
    stroke = text & (((x * 7 + y * 3) // 5) % 9 < 2)
    noise = numpy.random.default_rng(7).integers(-8, 8, size=(HEIGHT, WIDTH))
    return numpy.clip(numpy.where(stroke, 30, 235 - (x + y) // 200) + noise, 0, 255).astype(numpy.uint8)


class Engine:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.KelmRectGetEx.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(Rect),
                                           ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]
        self.lib.KelmPageStoreHuge.argtypes = [ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32]

    def page(self, pixels, samples, photometric):
        page = ctypes.c_int32()
        check(self.lib.KelmPageNew(ctypes.byref(page)))
        for tag, value in ((256, WIDTH), (257, HEIGHT), (277, samples), (258, 8), (262, photometric)):
            check(self.lib.KelmPageSet(page, tag, value))
        data = numpy.ascontiguousarray(pixels)
        check(self.lib.KelmPageStoreHuge(page, data.ctypes.data, data.nbytes))
        check(self.lib.KelmPageEnd(page))
        return page.value

    def settings(self, values):
        handle = ctypes.c_int32()
        check(self.lib.KelmSettingsNew(ctypes.byref(handle), 1))
        for tag, value in values:
            check(self.lib.KelmSettingsSet(handle, tag, 0, 0, value))
        return handle.value

    def extract(self, page, settings, width, height, bits, fmt, out):
        row_bytes = (width * bits + 7) // 8
        rows = max(1, BAND_BYTES // row_bytes)
        base = out.ctypes.data
        band = Rect(0, 0, width, 0)
        for top in range(0, height, rows):
            band.top, band.bottom = top, min(height, top + rows)
            check(self.lib.KelmRectGetEx(page, settings, 0, ctypes.byref(band), base + top * row_bytes, 0, 0, fmt))


def best_of(run, repeats=15):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times) * 1000.0


def main():
    engine = Engine(sys.argv[1] if len(sys.argv) > 1 else "build/lib/libkelmdln.so")
    grey = document_grey()
    colour = numpy.dstack([grey, grey ^ (numpy.arange(WIDTH, dtype=numpy.uint8) & 31), 255 - grey // 2])
    quarter = 1 | (4 << 16)

    # RGB -> RGB at 1/4 by area averaging, against Pillow's reduce(4).
    page = engine.page(colour, 3, 2)
    settings = engine.settings([(TAG_SCALE_X, quarter), (TAG_SCALE_Y, quarter), (TAG_SCALING_EX, TAG_SCALING_COLOR_AVE)])
    ours_out = numpy.empty((HEIGHT // 4, WIDTH // 4, 3), numpy.uint8)
    ours = best_of(lambda: engine.extract(page, settings, WIDTH // 4, HEIGHT // 4, 24, FORMAT_RGB24, ours_out))
    image = Image.fromarray(colour, "RGB")
    peer = best_of(lambda: image.reduce(4))
    same = numpy.abs(numpy.asarray(image.reduce(4)).astype(int) - ours_out.astype(int)).max()
    print(f"rgb_reduce_4      ours {ours:8.3f} ms  Pillow reduce(4)      {peer:8.3f} ms  ratio {ours / peer:5.2f}  (max difference {same})")

    # 8-bit grey -> packed bilevel, fixed threshold 128, against numpy compare + packbits.
    page = engine.page(grey, 1, 1)
    settings = engine.settings([(TAG_KELM_THRESHOLDTYPE, 1), (TAG_KELM_THRESHOLDMODE, 129)])  # level 128
    row_bytes = (WIDTH + 7) // 8
    ours_out = numpy.empty((HEIGHT, row_bytes), numpy.uint8)
    ours = best_of(lambda: engine.extract(page, settings, WIDTH, HEIGHT, 1, FORMAT_BILEVEL, ours_out))
    peer = best_of(lambda: numpy.packbits(grey < 128, axis=1))
    same = numpy.array_equal(numpy.packbits(grey < 128, axis=1), ours_out)
    print(f"grey_threshold    ours {ours:8.3f} ms  numpy < and packbits  {peer:8.3f} ms  ratio {ours / peer:5.2f}  (equal {same})")


if __name__ == "__main__":
    main()
