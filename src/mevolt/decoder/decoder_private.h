// Texts shared by the decoder component's files.
#pragma once

namespace mevolt {

// The class name that the component's messages start with.
inline constexpr const char* kClassName = "TFFDecoder";
inline constexpr const char* kReadOnlyHandle = "file cannot be seeked, handle is readonly.";

}  // namespace mevolt
