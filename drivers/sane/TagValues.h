// The driver's own tag values, read and written through the SDK's default handler, so that the
// module's writes of what the device holds are not taken for a caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kelsdk/kel_driver_entry.hpp>
#include <kelsdk/kel_driver_sdk.h>

namespace sanedriver {

using kelsdk::Checked;
using kelsdk::CodeError;

std::vector<intptr_t> ReadLongs(intptr_t drv, int32_t tag);
std::vector<RAT> ReadRationals(intptr_t drv, int32_t tag);
std::string ReadText(intptr_t drv, int32_t tag);
intptr_t ReadLong(intptr_t drv, int32_t tag);

void WriteLongs(intptr_t drv, int32_t tag, const std::vector<intptr_t>& values);
void WriteRationals(intptr_t drv, int32_t tag, const std::vector<RAT>& values);
void WriteText(intptr_t drv, int32_t tag, const std::string& text);
void WriteLong(intptr_t drv, int32_t tag, intptr_t value);

}  // namespace sanedriver
