/* The numbers that the sample driver ("sampledrv") answers to: its tags, its strings and the detail
 * number of its jam. Applications and tests may include this header; the driver itself is reached
 * only through the driver-chain library. */
#ifndef SAMPLEDRV_TAGS_H
#define SAMPLEDRV_TAGS_H

enum {
    SAMPLE_TAG_X_RESOLUTION = 0x101,  /* LONG, a list of resolutions */
    SAMPLE_TAG_BRIGHTNESS = 0x102,    /* SHORT, a range */
    SAMPLE_TAG_THRESHOLD = 0x103,     /* BYTE, any value of the type; 0 scans grey */
    SAMPLE_TAG_MODEL_NAME = 0x104,    /* ASCII, a list of the models */
    SAMPLE_TAG_GAMMA = 0x105,         /* RATIONAL, a range */
    SAMPLE_TAG_COLOR_BALANCE = 0x106, /* LONG of three values (red, green, blue), a range */
    /* The test hook: 0 is off; 1 fails the next KEL_DRV_START_DATA; any other value is the
     * number of the message to fail. It fires once and then returns to 0. Never saved. */
    SAMPLE_TAG_FAIL_NEXT_MESSAGE = 0x7F0
};

/* The driver's strings, by string id (KEL_DRV_GETSTRING). */
enum { SAMPLE_STRING_PRODUCT = 1, SAMPLE_STRING_TRANSPORT = 2 };

/* The detail number of the jam that the test hook reports (KEL_ERR_JAM). */
enum { SAMPLE_JAM_DETAIL = 7 };

#endif
