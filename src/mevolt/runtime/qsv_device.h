// The QSV hardware device: which implementation a device text selects, and
// opening a device through the codec libraries. The engine's hardware path
// and mevolt-libs open their devices here.
#pragma once

#include <cstdint>
#include <string>

#include "mevolt/runtime/lav.h"

namespace mevolt {

// The implementation a device text selects: one of "auto", "sw", "hw",
// "auto_any", "hw_any", "hw2", "hw3", "hw4", else the text read as a number
// (decimal, 0x hexadecimal or 0 octal). No text selects "auto_any".
int32_t QsvImplementation(const std::string& ADevice);

// The name of an implementation value, nullptr for a value without one.
const char* QsvImplementationName(int32_t AValue);

// The device text handed to the libraries for ADevice: the name of the
// implementation it selects, or the text itself when that has no name.
std::string QsvDeviceName(const std::string& ADevice);

// Opens a QSV device for the device text: 0 with *ADeviceRef holding the
// caller's reference (the device closes with its last reference), or a
// negative code with *ADeviceRef null. Needs avutil bound.
int OpenQsvDevice(const std::string& ADevice, AVBufferRef** ADeviceRef);

}  // namespace mevolt
