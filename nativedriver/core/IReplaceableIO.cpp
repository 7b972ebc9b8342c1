/*
 * Gives the two optional operations their defaults: unless overridden, both answer NotSupported
 * and touch no file.
 */
#include "core/IReplaceableIO.h"

namespace Kelvane {

IReplaceableIO::~IReplaceableIO() = default;

KelIOResult IReplaceableIO::Rename(const std::string&, const std::string&) { return KelIOResult::NotSupported; }

KelIOResult IReplaceableIO::Flush(const KelObject&) { return KelIOResult::NotSupported; }

}  // namespace Kelvane
