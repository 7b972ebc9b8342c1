// Marks the classes that Kelvane.NativeDriver exports: KelDflt with its enums, NativeDriver,
// NativeDriverInformation and NativeAutoPipe (and, as they arrive, the image-file, image-page and
// scanner classes). Everything else of the bridge stays inside the library.
#pragma once

#define KELVANE_API __attribute__((visibility("default")))
