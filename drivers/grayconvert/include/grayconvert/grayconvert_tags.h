/* The settings of the grey conversion driver ("grayconvert"). Applications and tests may include
 * this header; the driver itself is reached only through the driver-chain library. */
#ifndef GRAYCONVERT_TAGS_H
#define GRAYCONVERT_TAGS_H

enum {
    /* BYTE: the bits per sample of the output, GRAYCONVERT_OUTPUT_GREY or GRAYCONVERT_OUTPUT_BILEVEL */
    GRAYCONVERT_TAG_OUTPUT_FORMAT = 0x7501,
    /* BYTE 0..255, default 128: a grey value at or above it becomes white in bilevel output */
    GRAYCONVERT_TAG_THRESHOLD = 0x7502
};

enum { GRAYCONVERT_OUTPUT_GREY = 8, GRAYCONVERT_OUTPUT_BILEVEL = 1 };

#endif
