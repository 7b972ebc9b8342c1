// The driver's own tag values (drivers/common), and the SDK's code failures, by their short names.
#pragma once

#include "DriverTagValues.h"

#include <kelsdk/kel_driver_entry.hpp>

namespace virtualscanner {

// A failure of the runtime ends the message being answered: the entry answers its code.
using kelsdk::Checked;
using kelsdk::CodeError;
using keltagvalues::ReadLong;
using keltagvalues::ReadText;
using keltagvalues::WriteLong;
using keltagvalues::WriteText;

}  // namespace virtualscanner
