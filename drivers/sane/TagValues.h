// The driver's own tag values (drivers/common), and the SDK's code failures, by their short names.
#pragma once

#include "DriverTagValues.h"

#include <kelsdk/kel_driver_entry.hpp>

namespace sanedriver {

using kelsdk::Checked;
using kelsdk::CodeError;
using keltagvalues::ReadLong;
using keltagvalues::ReadLongs;
using keltagvalues::ReadRationals;
using keltagvalues::ReadText;
using keltagvalues::WriteLong;
using keltagvalues::WriteLongs;
using keltagvalues::WriteRationals;
using keltagvalues::WriteText;

}  // namespace sanedriver
