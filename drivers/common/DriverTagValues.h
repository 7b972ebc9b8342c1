// Reading and writing a driver's own tags past its entry, through the SDK's default handler (so
// that the module's own writes of what it holds are not taken for a caller's). A failure of the
// runtime throws kelsdk::CodeError: the entry answers its code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kelsdk/kel_driver_sdk.h>

namespace keltagvalues {

intptr_t ReadLong(intptr_t drv, int32_t tag);
std::vector<intptr_t> ReadLongs(intptr_t drv, int32_t tag);
std::vector<RAT> ReadRationals(intptr_t drv, int32_t tag);
std::string ReadText(intptr_t drv, int32_t tag);

// Writes the tag's one value; the store still checks it against the choices unless the tag takes any.
void WriteLong(intptr_t drv, int32_t tag, intptr_t value);
void WriteLongs(intptr_t drv, int32_t tag, const std::vector<intptr_t>& values);
void WriteRationals(intptr_t drv, int32_t tag, const std::vector<RAT>& values);
void WriteText(intptr_t drv, int32_t tag, const std::string& text);

}  // namespace keltagvalues
