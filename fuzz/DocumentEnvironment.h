// The image-file environment the document targets share: every format driver loaded, made once per
// process and kept for the whole run.
#pragma once

#include <keltiffn/keltiffn.h>

namespace kelfuzz {

inline KelIFEnvRef DocumentEnvironment() {
    static const KelIFEnvRef env = [] {
        KelIFEnvRef made = 0;
        if (KelIFEnvNew(&made) != 0 || KelIFEnvAdd(made, "*") != 0) __builtin_trap();
        return made;
    }();
    return env;
}

}  // namespace kelfuzz
