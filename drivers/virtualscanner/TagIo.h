// Reading and writing the driver's own tags past its entry, through the SDK's default handler
// (so that the module's own consistency writes are not taken for a caller's).
#pragma once

#include <cstdint>
#include <string>

#include <kelsdk/kel_driver_entry.hpp>

namespace virtualscanner {

// A failure of the runtime ends the message being answered: the entry answers its code.
using kelsdk::Checked;
using kelsdk::CodeError;

intptr_t ReadLong(intptr_t drv, int32_t tag);
std::string ReadText(intptr_t drv, int32_t tag);
// Writes one value (the tag's only one); the store still checks it against the choices.
void WriteLong(intptr_t drv, int32_t tag, intptr_t value);
void WriteText(intptr_t drv, int32_t tag, const std::string& text);

}  // namespace virtualscanner
