/* The numbers that the SANE driver ("sane") answers to: the standard scanner tags it maps onto the
 * well-known SANE options, the tags of the device's own options, the detail numbers of its packed
 * failures and the driver strings that describe an option. Applications and tests may include this
 * header; the driver itself is reached only through the driver-chain library. README.md beside
 * this file describes each tag. */
#ifndef SANEDRIVER_SANE_DRIVER_TAGS_H
#define SANEDRIVER_SANE_DRIVER_TAGS_H

#include <keldfltn/keldfltn.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The scanner tags an application written for the virtual scanner uses, with its numbers, names
 * and units: lengths in thousandths of an inch, resolutions in dots per inch. Each is offered when
 * the device has the SANE options behind it. */
enum {
    SANE_TAG_X_RESOLUTION = TAG_X_RESOLUTION,         /* SHORT: resolution (or x-resolution) */
    SANE_TAG_Y_RESOLUTION = TAG_Y_RESOLUTION,         /* SHORT: y-resolution, else follows X */
    SANE_TAG_SCANNER_CHOICE = TAG_SCANNER_CHOICE,     /* ASCII: "ConnectedDevice" */
    SANE_TAG_CONNECTED_DEVICE = TAG_CONNECTED_DEVICE, /* ASCII: the device; choices: connected ones */
    SANE_TAG_SOURCE = 0x7402,                         /* BYTE: SANE_SOURCE_ (source) */
    SANE_TAG_DUPLEX = 0x7403,                         /* BYTE: 0 simplex, 1 duplex (a duplex source) */
    SANE_TAG_COLOR_MODE = 0x7404,                     /* BYTE: SANE_COLOR_ (mode and depth) */
    SANE_TAG_AREA_LEFT = 0x7408,                      /* LONG: tl-x */
    SANE_TAG_AREA_TOP = 0x7409,                       /* LONG: tl-y */
    SANE_TAG_AREA_WIDTH = 0x740A,                     /* LONG: br-x - tl-x */
    SANE_TAG_AREA_HEIGHT = 0x740B,                    /* LONG: br-y - tl-y */
    SANE_TAG_DEVICE_NAME = 0x7450,                    /* ASCII, read only: the open device's SANE name */
    SANE_TAG_STATUS = 0x7451                          /* ASCII, read only: what SANE answers, or why not */
};

/* The device's own options, named as SANE names them ("resolution", "tl-x"), numbered from
 * SANE_TAG_OPTION_FIRST in the order the driver first meets each option name and type: for the
 * first device a driver opens, option n (1, 2, ...) is tag SANE_TAG_OPTION_FIRST + n - 1. BOOL
 * options are BYTE tags (0, 1), INT options LONG tags, FIXED options RATIONAL tags (the value
 * exactly, over 65536), STRING options ASCII tags and BUTTON options BYTE tags that press the
 * button when 1 is written. The tag list holds the active options of the open device only. */
enum { SANE_TAG_OPTION_FIRST = 0x7800, SANE_TAG_OPTION_LAST = 0x7FFF };

enum { SANE_SOURCE_FEEDER = 0, SANE_SOURCE_FLATBED = 1 };
enum { SANE_COLOR_BILEVEL = 0, SANE_COLOR_GRAY4 = 1, SANE_COLOR_GRAY8 = 2, SANE_COLOR_RGB24 = 3 };

/* Driver strings (KelDrvGetString): 1 the product, 2 the device type, 3 "vendor model"; and for a
 * tag of an option KEL_DRV_STRING_TAG_UNIT + tag its unit ("dpi", "mm", "%", "us", "bit", "px" or
 * "") and KEL_DRV_STRING_TAG_TITLE + tag its title. */

/* The one choice of SANE_TAG_SCANNER_CHOICE. */
#define SANE_SCANNER_CHOICE_CONNECTED_DEVICE "ConnectedDevice"

/* Detail numbers of the packed failures; KelDrvGetError with KEL_DETAIL_QUERY(detail) gives the
 * description, which holds the backend's own words. A failing SANE status s gives the detail
 * SANE_DETAIL_STATUS + s. */
enum {
    SANE_DETAIL_STATUS = 0x100,  /* + the SANE status: JAMMED, NO_DOCS, COVER_OPEN, ... */
    SANE_DETAIL_NO_DEVICE = 1,   /* KEL_ERR_NODEV: no device is open (SANE_TAG_STATUS says why) */
    SANE_DETAIL_READ_ONLY = 2,   /* KEL_ERR_NOCHANGE: the option cannot be set */
    SANE_DETAIL_INACTIVE = 3,    /* KEL_ERR_NOTNOW: the option is inactive in the current settings */
    SANE_DETAIL_FLATBED_DONE = 4,/* KEL_ERR_NOPAGE: the flatbed page of the stack was scanned */
    SANE_DETAIL_FRAME = 5,       /* KEL_ERR_COLOR: a frame format the driver cannot deliver */
    SANE_DETAIL_NOT_OPEN = 6     /* KEL_ERR_NOTOPEN: a pipeline message at the wrong level */
};

#ifdef __cplusplus
}
#endif

#endif
