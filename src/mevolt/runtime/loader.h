// The codec library loader.
//
// One loader state for the whole program: it loads the codec libraries at run
// time from a library folder (or from the system), binds their entry points
// into the table of lav.h, and tells in plain words what failed.
#pragma once

#include <cstdint>
#include <string>

namespace mevolt {

// Load order of every set operation.
enum TLibrary : int {
  avCodec = 0,
  avDevice,
  avFilter,
  avFormat,
  avUtil,
  swResample,
  swScale,
  myUtil,
  libSoundTouch,
  libMFX,
};
constexpr int kLibraryCount = 10;

// A set of libraries, bit n for ordinal n.
struct TLibraries {
  uint16_t Mask = 0;

  constexpr TLibraries() = default;
  constexpr explicit TLibraries(uint16_t AMask) : Mask(AMask) {}
  constexpr bool Contains(TLibrary ALib) const { return (Mask >> ALib) & 1; }
  constexpr bool Empty() const { return Mask == 0; }
};

constexpr TLibraries DecoderLibraries{0x00FD};
constexpr TLibraries EncoderLibraries{0x00FF};
constexpr TLibraries AllLibraries{0x03FF};

using TPathFileName = std::string;

class TFFLoader;
using TFixupProc = void (*)(const TPathFileName& ALibName, void* AHandle);
using TUnfixProc = void (*)();

// The constant descriptor of one library.
struct TLibraryItem {
  TLibrary Lib;
  const char* Name;   // base name: "lib" + Name + ".so." + Version
  bool SysLib;        // never looked for in the library folder
  int32_t Version;    // major version, negative for none
  TFixupProc Fixup;
  TUnfixProc Unfix;
};

const TLibraryItem& LibraryItem(TLibrary ALib);

// The file name the loader looks for, e.g. "libavcodec.so.59".
TPathFileName LibraryFileName(TLibrary ALib);

class TFFLoader {
 public:
  TFFLoader();

  bool Load(TLibrary ALibrary);
  bool Load(TLibraries ALibraries);
  bool Loaded(TLibrary ALibrary) const;
  bool Loaded(TLibraries ALibraries) const;
  // Raises EMevoltError "Library %s not loaded." for the first member not loaded.
  void CheckLibAV(TLibraries ALibraries) const;
  void Unload(TLibrary ALibrary);
  void Unload(TLibraries ALibraries);

  std::string LastErrMsg() const;
  TPathFileName LibraryPath() const;
  void SetLibraryPath(const TPathFileName& AValue);
  bool InstallLogger() const { return FInstallLogger; }
  void SetInstallLogger(bool AValue) { FInstallLogger = AValue; }

  // The file a bound library was loaded from, as the system reports it.
  std::string LoadedFrom(TLibrary ALibrary) const;

 private:
  bool FInstallLogger = true;
};

TFFLoader& GlobalLoader();

// The codec libraries' lock-manager callback. The libraries of this
// generation lock for themselves and take no lock manager, so nothing
// registers it; it keeps its behaviour for whoever calls it.
// AOperation: 0 create, 1 obtain, 2 release, 3 destroy. Returns 0 or -1.
int LockManagerCallback(void** AMutex, int AOperation);

// Shutdown of the loader, called by the program at its end: from then on the lock
// manager does nothing, every library is unloaded and every lock freed.
void FinalizeLoader();

}  // namespace mevolt
