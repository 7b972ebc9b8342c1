/* The settings of the resolution change driver ("resample"). Applications and tests may include
 * this header; the driver itself is reached only through the driver-chain library. */
#ifndef RESAMPLE_TAGS_H
#define RESAMPLE_TAGS_H

#include <keldfltn/keldfltn.h>

enum {
    /* LONG, dots per inch of the output, 0..RESAMPLE_MAX_RESOLUTION; 0 (the default) keeps the
     * input's resolution. Also set and read as a rational with a whole value (300/1). The numbers
     * are those of the page tags, so at zone level a set message of them is the input's page tag. */
    RESAMPLE_TAG_X_RESOLUTION = TAG_X_RESOLUTION,
    RESAMPLE_TAG_Y_RESOLUTION = TAG_Y_RESOLUTION
};

#define RESAMPLE_MAX_RESOLUTION 19200

#endif
