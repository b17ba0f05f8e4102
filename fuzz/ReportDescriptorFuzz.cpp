// Any report descriptor, as a device or a damaged sysfs file may hand it over.
#include <cstddef>
#include <cstdint>

#include "Platform/Hid/Linux/ReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hid::linux::ReportLengths lengths;
    hid::linux::ParseReportDescriptor(data, size, lengths);
    return 0;
}
