// A failure that the virtual scanner reports: an error number of keldfltn.h, the driver's detail
// number and the description that goes with it. The entry packs it into the result code.
#pragma once

#include <cstdint>
#include <string>

namespace virtualscanner {

struct Failure {
    int32_t error;   // KEL_ERR_...
    int32_t detail;  // VS_DETAIL_...
    std::string description;
};

}  // namespace virtualscanner
