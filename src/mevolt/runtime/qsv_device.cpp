/*
 * Maps QSV device texts to implementation values and back through one name table, and opens the
 * device under the name this round trip gives.
 */
#include "mevolt/runtime/qsv_device.h"

#include <cstdlib>

namespace mevolt {

namespace {

struct TQsvImplementation {
  const char* name;
  int32_t value;
};

const TQsvImplementation kImplementations[] = {
    {"auto", MFX_IMPL_AUTO},         {"sw", MFX_IMPL_SOFTWARE},        {"hw", MFX_IMPL_HARDWARE},
    {"auto_any", MFX_IMPL_AUTO_ANY}, {"hw_any", MFX_IMPL_HARDWARE_ANY}, {"hw2", MFX_IMPL_HARDWARE2},
    {"hw3", MFX_IMPL_HARDWARE3},     {"hw4", MFX_IMPL_HARDWARE4},
};

}  // namespace

int32_t QsvImplementation(const std::string& ADevice) {
  if (ADevice.empty()) return MFX_IMPL_AUTO_ANY;
  for (const TQsvImplementation& impl : kImplementations)
    if (ADevice == impl.name) return impl.value;
  // Base 0 reads "0x10" as 16 and "010" as 8; text that is no number reads as 0.
  return static_cast<int32_t>(std::strtol(ADevice.c_str(), nullptr, 0));
}

const char* QsvImplementationName(int32_t AValue) {
  // The first entry with a matching value gives the name.
  for (const TQsvImplementation& impl : kImplementations)
    if (AValue == impl.value) return impl.name;
  return nullptr;
}

std::string QsvDeviceName(const std::string& ADevice) {
  // An empty text becomes "auto_any", and a number equal to a listed value becomes its name; any
  // other text passes through as it is.
  const char* name = QsvImplementationName(QsvImplementation(ADevice));
  return name ? name : ADevice;
}

int OpenQsvDevice(const std::string& ADevice, AVBufferRef** ADeviceRef) {
  *ADeviceRef = nullptr;
  const std::string name = QsvDeviceName(ADevice);
  return lav::av_hwdevice_ctx_create(ADeviceRef, AV_HWDEVICE_TYPE_QSV, name.c_str(), nullptr, 0);
}

}  // namespace mevolt
