/* The numbers that the virtual scanner driver ("virtualscanner") answers to: its tags, the values
 * of its enumerated tags and the detail numbers of its packed failures. Applications and tests
 * may include this header; the driver itself is reached only through the driver-chain library.
 * README.md beside this file describes each tag. */
#ifndef VIRTUALSCANNER_TAGS_H
#define VIRTUALSCANNER_TAGS_H

#include <keldfltn/keldfltn.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Tags. The image settings use the image-file numbers of keldfltn.h (as integers: resolutions in
 * dots per inch); lengths are in thousandths of an inch. */
enum {
    VS_TAG_BITS_PER_SAMPLE = TAG_BITS_PER_SAMPLE,     /* SHORT, follows VS_TAG_COLOR_MODE */
    VS_TAG_PHOTOMETRIC = TAG_PHOTOMETRIC,             /* SHORT, follows VS_TAG_COLOR_MODE */
    VS_TAG_SAMPLES_PER_PIXEL = TAG_SAMPLES_PER_PIXEL, /* SHORT, follows VS_TAG_COLOR_MODE */
    VS_TAG_X_RESOLUTION = TAG_X_RESOLUTION,           /* SHORT, dpi, up to the model's highest */
    VS_TAG_Y_RESOLUTION = TAG_Y_RESOLUTION,           /* SHORT, dpi, up to the model's highest */
    VS_TAG_SCANNER_CHOICE = TAG_SCANNER_CHOICE,       /* ASCII, how the scanner is chosen */
    VS_TAG_CONNECTED_DEVICE = TAG_CONNECTED_DEVICE,   /* ASCII, the device; choices: connected ones */

    VS_TAG_MODEL = 0x7400,              /* ASCII, a model name (choices: the models) */
    VS_TAG_MODEL_NUMBER = 0x7401,       /* BYTE, index of the model; follows VS_TAG_MODEL */
    VS_TAG_SOURCE = 0x7402,             /* BYTE, VS_SOURCE_ */
    VS_TAG_DUPLEX = 0x7403,             /* BYTE, 0 simplex, 1 duplex */
    VS_TAG_COLOR_MODE = 0x7404,         /* BYTE, VS_COLOR_ */
    VS_TAG_PAGE_SIZE = 0x7405,          /* BYTE, VS_PAGE_ */
    VS_TAG_CUSTOM_PAGE_WIDTH = 0x7406,  /* LONG, 1/1000 inch */
    VS_TAG_CUSTOM_PAGE_HEIGHT = 0x7407, /* LONG, 1/1000 inch */
    VS_TAG_AREA_LEFT = 0x7408,          /* LONG, 1/1000 inch from the page's left edge */
    VS_TAG_AREA_TOP = 0x7409,           /* LONG, 1/1000 inch from the page's top edge */
    VS_TAG_AREA_WIDTH = 0x740A,         /* LONG, 1/1000 inch */
    VS_TAG_AREA_HEIGHT = 0x740B,        /* LONG, 1/1000 inch */
    VS_TAG_BRIGHTNESS = 0x740C,         /* SHORT, -100 .. 100 */
    VS_TAG_CONTRAST = 0x740D,           /* SHORT, -100 .. 100 */

    /* The paper and the device, kept by the root driver whatever level they are set at. */
    VS_TAG_SHEET_COUNT = 0x7410,          /* LONG, sheets put in the feeder; every write reloads it */
    VS_TAG_LOAD_SHEETS = 0x7411,          /* BYTE, write 1 to reload the feeder; reads 0 */
    VS_TAG_JAM_AT_SHEET = 0x7420,         /* LONG, the sheet that jams (0: none) */
    VS_TAG_DOUBLE_FEED_AT_SHEET = 0x7421, /* LONG, the sheet fed together with the next (0: none) */
    VS_TAG_FEEDER_EMPTY = 0x7422,         /* BYTE, 1: the feeder reports no sheets */
    VS_TAG_COVER_OPEN = 0x7423,           /* BYTE, 1: the cover is open */
    VS_TAG_DIALOG_ANSWER = 0x7424,        /* BYTE, 0: dialogs answer OK, 1: they answer cancel */
    /* BYTE, 1: the image is rendered once and the same rows are delivered for every side with the
     * same settings, so that a measurement sees the transport and not the renderer */
    VS_TAG_REPEAT_CONTENT = 0x7425,

    /* Realism of the scanned image, all off (0) by default; the same seed gives the same pixels. */
    VS_TAG_PAPER_TINT = 0x7440,   /* SHORT, 0..100: white paper to warm cream */
    VS_TAG_UNEVEN_LIGHT = 0x7441, /* SHORT, 0..100: light falling off towards the bottom right corner */
    VS_TAG_SENSOR_NOISE = 0x7442, /* SHORT, 0..100: noise of every sample, up to +-24 levels */
    VS_TAG_SKEW = 0x7443,         /* SHORT, -30..30 tenths of a degree, clockwise positive */
    VS_TAG_NOISE_SEED = 0x7444    /* LONG, the noise pattern */
};

/* A page tag of the scanner's own, sent with the standard page tags before the data of a zone: the
 * sheet's number in the paper last loaded (TAG_SHEET_NUMBER counts the sheets of the stack). */
enum { VS_PAGE_TAG_PAPER_SHEET = 0x7430 };

enum { VS_SOURCE_FEEDER = 0, VS_SOURCE_FLATBED = 1 };
enum { VS_COLOR_BILEVEL = 0, VS_COLOR_GRAY4 = 1, VS_COLOR_GRAY8 = 2, VS_COLOR_RGB24 = 3 };
enum { VS_PAGE_A4 = 0, VS_PAGE_LETTER = 1, VS_PAGE_CUSTOM = 2 };

/* The one choice of VS_TAG_SCANNER_CHOICE. */
#define VS_SCANNER_CHOICE_CONNECTED_DEVICE "ConnectedDevice"
/* The environment variable that names the file of connected devices. */
#define VS_DEVICES_ENVIRONMENT "KELVANE_VIRTUAL_DEVICES"

/* Detail numbers of the packed failures (the lower 16 bits); KelDrvGetError with
 * KEL_DETAIL_QUERY(detail) gives the driver's description of the last one. */
enum {
    VS_DETAIL_JAM = 1,          /* KEL_ERR_JAM */
    VS_DETAIL_DOUBLE_FEED = 2,  /* KEL_ERR_MULTIFEED */
    VS_DETAIL_FEEDER_EMPTY = 3, /* KEL_ERR_NOPAGE: no sheet in the feeder */
    VS_DETAIL_COVER_OPEN = 4,   /* KEL_ERR_COVER */
    VS_DETAIL_NO_DEVICE = 5,    /* KEL_ERR_NODEV: no device connected */
    VS_DETAIL_DEVICE_GONE = 6,  /* KEL_ERR_NODEV: the chosen device is not connected */
    VS_DETAIL_FLATBED_DONE = 7, /* KEL_ERR_NOPAGE: the flatbed page of the stack was scanned */
    VS_DETAIL_ONE_ZONE = 8,     /* KEL_ERR_ENDPAGE: a page has one zone */
    VS_DETAIL_CANCELLED = 9,    /* KEL_ERR_CANCEL: a dialog was cancelled */
    VS_DETAIL_RESOLUTION = 10,  /* KEL_ERR_VALUE_AT_MOST: above the model's highest resolution */
    VS_DETAIL_AREA = 11,        /* KEL_ERR_VALUE_AT_MOST: the scan area leaves the page */
    VS_DETAIL_NOT_OPEN = 12     /* KEL_ERR_NOTOPEN: a pipeline message at the wrong level */
};

#ifdef __cplusplus
}
#endif

#endif
