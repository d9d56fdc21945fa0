/*
 * Loads the codec libraries with dlopen, binds their entry points into the shared table g_lav
 * through per-library fixup procedures, and undoes both on unload. One TLoaderState, reached
 * through State(), holds each library's handle, bind flag and dependency handles, plus the library
 * folder and the last error text, so every TFFLoader object works on the same state. Load opens
 * the file first, opening its dependencies from the library folder before it, and then runs the
 * fixup. A failure at either step closes what was opened and leaves a message in LastErrMsg. The
 * lock-manager part keeps a mutex-guarded list of records, and FinalizeLoader frees whatever
 * records remain.
 */
#include "mevolt/runtime/loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/format.h"
#include "mevolt/runtime/lav.h"
#include "mevolt/runtime/logger.h"

namespace mevolt {
namespace {

namespace fs = std::filesystem;

// Run-time state of one library.
struct TLibraryStatus {
  // Set by the TLoaderState constructor, so Status[i].Lib always equals i.
  TLibrary Lib;
  TPathFileName Name;  // replaces the derived file name when not empty
  // Non-null once dlopen succeeded; Loaded needs both this and Fixuped.
  void* Handle = nullptr;
  // True only after the item's Fixup returned without throwing; Unload calls Unfix only while it
  // is set.
  bool Fixuped = false;
  // Libraries of the library folder opened first so that Handle resolves its
  // dependencies from the same folder; closed together with Handle.
  std::vector<void*> DependencyHandles;
};

// Loader-wide state, shared by every loader object; touched by the thread that
// loads (the application's main thread).
struct TLoaderState {
  // Used only for libraries whose file name has no folder part and whose item is not SysLib; empty
  // means every library is loaded by bare name from the system search.
  TPathFileName LibraryPath;
  // Load(TLibraries) saves this and restores it around its Unload, so the text of the first
  // failure survives.
  std::string LastErrMsg;
  TLibraryStatus Status[kLibraryCount];

  TLoaderState() {
    for (int i = 0; i < kLibraryCount; ++i) Status[i].Lib = static_cast<TLibrary>(i);
  }
};

// Function-local static, constructed on first use with thread-safe initialisation as the language
// guarantees.
TLoaderState& State() {
  static TLoaderState state;
  return state;
}

// ---------------------------------------------------------------------------
// Binding

// Looks AName up in the library; a missing required entry point raises
// "Load function %s@%s error: %s".
void* BindEntryPoint(const TPathFileName& ALibName, void* AHandle, const char* AName, bool AOptional) {
  // Clears any pending error so that the dlerror call after a failed lookup reports this lookup
  // only.
  dlerror();
  void* address = dlsym(AHandle, AName);
  // A missing optional entry point is not an error and simply stays null in g_lav.
  if (!address && !AOptional) {
    const char* reason = dlerror();
    // dlerror can return null here, for example for a symbol whose value is null; the message then
    // reads "undefined symbol".
    throw EMevoltError(Format("Load function %s@%s error: %s", AName, ALibName, reason ? reason : "undefined symbol"));
  }
  return address;
}

// The entry-point list is expanded once per instantiation, and if constexpr keeps only the rows of
// library L, so each instantiation binds just L's entry points in list order. The first missing
// required one throws and leaves the earlier ones bound.
template <TLibrary L>
void FixupEntries(const TPathFileName& ALibName, void* AHandle) {
#define LAV_BIND(lib, name, optional)                                                         \
  if constexpr (lib == L)                                                                     \
    g_lav.name = reinterpret_cast<decltype(g_lav.name)>(BindEntryPoint(ALibName, AHandle, #name, optional));
#define LAV_FN(lib, name) LAV_BIND(lib, name, false)
#define LAV_TYPED(lib, name, type) LAV_BIND(lib, name, false)
#define LAV_RAW(lib, name) LAV_BIND(lib, name, false)
#define LAV_RAW_OPT(lib, name) LAV_BIND(lib, name, true)
#include "mevolt/runtime/lav_entry_points.inc"
#undef LAV_FN
#undef LAV_TYPED
#undef LAV_RAW
#undef LAV_RAW_OPT
#undef LAV_BIND
}

// The same filtering as FixupEntries, resetting each of L's entry points to null.
template <TLibrary L>
void UnfixEntries() {
#define LAV_CLEAR(lib, name) \
  if constexpr (lib == L) g_lav.name = nullptr;
#define LAV_FN(lib, name) LAV_CLEAR(lib, name)
#define LAV_TYPED(lib, name, type) LAV_CLEAR(lib, name)
#define LAV_RAW(lib, name) LAV_CLEAR(lib, name)
#define LAV_RAW_OPT(lib, name) LAV_CLEAR(lib, name)
#include "mevolt/runtime/lav_entry_points.inc"
#undef LAV_FN
#undef LAV_TYPED
#undef LAV_RAW
#undef LAV_RAW_OPT
#undef LAV_CLEAR
}

// Fixups bind every entry point, then run the library's registration calls.
template <TLibrary L>
void FixupPlain(const TPathFileName& ALibName, void* AHandle) {
  FixupEntries<L>(ALibName, AHandle);
}

// Network initialisation runs only after every avformat entry point is bound; a throwing bind
// skips it.
void FixupAVFormat(const TPathFileName& ALibName, void* AHandle) {
  FixupEntries<avFormat>(ALibName, AHandle);
  g_lav.avformat_network_init();
}

void FixupAVDevice(const TPathFileName& ALibName, void* AHandle) {
  FixupEntries<avDevice>(ALibName, AHandle);
  g_lav.avdevice_register_all();
}

// Unfix also runs after a failed fixup, when avformat_network_deinit may never have been bound, so
// it is called only if it is non-null.
void UnfixAVFormat() {
  if (g_lav.avformat_network_deinit) g_lav.avformat_network_deinit();
  UnfixEntries<avFormat>();
}

// The C runtime is the system's own ("libc.so.6"); SoundTouch and the hardware
// session library keep their rows but belong to no set of the components.
const TLibraryItem kLibraryItems[kLibraryCount] = {
    {avCodec, "avcodec", false, LIBAVCODEC_VERSION_MAJOR, FixupPlain<avCodec>, UnfixEntries<avCodec>},
    {avDevice, "avdevice", false, LIBAVDEVICE_VERSION_MAJOR, FixupAVDevice, UnfixEntries<avDevice>},
    {avFilter, "avfilter", false, LIBAVFILTER_VERSION_MAJOR, FixupPlain<avFilter>, UnfixEntries<avFilter>},
    {avFormat, "avformat", false, LIBAVFORMAT_VERSION_MAJOR, FixupAVFormat, UnfixAVFormat},
    {avUtil, "avutil", false, LIBAVUTIL_VERSION_MAJOR, FixupPlain<avUtil>, UnfixEntries<avUtil>},
    {swResample, "swresample", false, LIBSWRESAMPLE_VERSION_MAJOR, FixupPlain<swResample>, UnfixEntries<swResample>},
    {swScale, "swscale", false, LIBSWSCALE_VERSION_MAJOR, FixupPlain<swScale>, UnfixEntries<swScale>},
    {myUtil, "c", true, 6, FixupPlain<myUtil>, UnfixEntries<myUtil>},
    {libSoundTouch, "SoundTouch", false, 1, FixupPlain<libSoundTouch>, UnfixEntries<libSoundTouch>},
    {libMFX, "mfx", false, 1, FixupPlain<libMFX>, UnfixEntries<libMFX>},
};

// ---------------------------------------------------------------------------
// Opening library files

// The names of the libraries AFile needs (its DT_NEEDED entries); empty when
// the file is not a 64-bit ELF object of this machine.
std::vector<std::string> NeededLibraries(const fs::path& AFile) {
  // The whole file is read into memory; an unreadable or missing file gives an empty buffer and
  // therefore no names.
  std::ifstream in(AFile, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> result;
  if (data.size() < sizeof(Elf64_Ehdr)) return result;
  Elf64_Ehdr header;
  std::memcpy(&header, data.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return result;
  // Copies section header index out of the buffer; it returns false rather than reading past
  // e_shnum or past the end of the data.
  auto section = [&](size_t index, Elf64_Shdr& out) {
    size_t offset = header.e_shoff + index * sizeof(Elf64_Shdr);
    if (index >= header.e_shnum || offset + sizeof out > data.size()) return false;
    std::memcpy(&out, data.data() + offset, sizeof out);
    return true;
  };
  // Only the first SHT_DYNAMIC section is used; the break after its loop ends the search.
  for (size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr dynamic, strings;
    if (!section(i, dynamic) || dynamic.sh_type != SHT_DYNAMIC) continue;
    // A dynamic section's sh_link is the index of its string table.
    if (!section(dynamic.sh_link, strings)) break;
    if (dynamic.sh_offset + dynamic.sh_size > data.size() || strings.sh_offset + strings.sh_size > data.size()) break;
    for (size_t off = 0; off + sizeof(Elf64_Dyn) <= dynamic.sh_size; off += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      std::memcpy(&entry, data.data() + dynamic.sh_offset + off, sizeof entry);
      if (entry.d_tag == DT_NULL) break;
      // d_val is an offset into that string table; offsets at or beyond its size are skipped.
      if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= strings.sh_size) continue;
      const char* name = data.data() + strings.sh_offset + entry.d_un.d_val;
      // strnlen bounds the name by the rest of the table, so a name with no terminating NUL cannot
      // run past it.
      result.emplace_back(name, strnlen(name, strings.sh_size - entry.d_un.d_val));
    }
    break;
  }
  return result;
}

// Opens the dependencies of AFile that the folder holds, deepest first, so
// that the system's copies are never picked up: prebuilt libraries carry no
// search path of their own, and the dynamic linker reuses an object already
// loaded under the same name.
void OpenFolderDependencies(const fs::path& AFolder, const fs::path& AFile, std::vector<void*>& AHandles,
                            std::vector<std::string>& AVisited) {
  // The recursion is depth-first: each dependency's own folder dependencies are opened before it
  // is.
  for (const std::string& needed : NeededLibraries(AFile)) {
    // AVisited prevents cycles and repeated opens; the caller seeds it with the starting file's
    // name.
    if (std::find(AVisited.begin(), AVisited.end(), needed) != AVisited.end()) continue;
    AVisited.push_back(needed);
    fs::path candidate = AFolder / needed;
    // A name the folder does not hold is left to the dynamic linker's own search when the library
    // itself loads.
    if (!fs::exists(candidate)) continue;
    OpenFolderDependencies(AFolder, candidate, AHandles, AVisited);
    // A failure here is ignored; the dlopen of the library itself then reports any resulting
    // error.
    if (void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_GLOBAL)) AHandles.push_back(handle);
  }
}

// The dynamic linker does not always leave errno set: the code follows its
// text where the text is clear.
int LoadErrorCode(const std::string& AText, int AErrno) {
  // Example: "libfoo.so: cannot open shared object file: No such file or directory" gives ENOENT
  // even when errno was left at 0.
  if (AText.find("No such file or directory") != std::string::npos) return ENOENT;
  if (AText.find("Permission denied") != std::string::npos) return EACCES;
  for (const char* not_a_library : {"invalid ELF header", "file too short", "wrong ELF class", "not an ELF"})
    if (AText.find(not_a_library) != std::string::npos) return ENOEXEC;
  // With no recognised text and errno 0, the code is EINVAL.
  return AErrno != 0 ? AErrno : EINVAL;
}

// Error and Message are set only when Handle is null.
struct TLoadResult {
  void* Handle = nullptr;
  int Error = 0;
  std::string Message;
};

// A library of the folder is loaded from there by its full path, together with
// its dependencies from the same folder; any other by its bare name from the
// system. A file that is not a loadable library reports ENOEXEC.
TLoadResult LoadLibraryFromFolder(const TPathFileName& AFolder, const TPathFileName& AFile,
                                  std::vector<void*>& ADependencies) {
  TLoadResult result;
  std::string target = AFile;
  // The folder path is used only when the file really exists there; otherwise the bare name goes
  // to the system search and no dependencies are pre-opened.
  if (!AFolder.empty() && fs::exists(fs::path(AFolder) / AFile)) {
    target = (fs::path(AFolder) / AFile).string();
    std::vector<std::string> visited{AFile};
    OpenFolderDependencies(AFolder, target, ADependencies, visited);
  }
  // errno is reset so that a value left by earlier calls is not taken as this load's cause.
  errno = 0;
  dlerror();
  result.Handle = dlopen(target.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!result.Handle) {
    int error = errno;
    const char* text = dlerror();
    result.Message = text ? text : "unknown error";
    result.Error = LoadErrorCode(result.Message, error);
    // Dependencies opened for this attempt are closed, leaving the caller's vector empty as it was
    // before.
    for (void* dep : ADependencies) dlclose(dep);
    ADependencies.clear();
  }
  return result;
}

// ---------------------------------------------------------------------------
// Lock manager

struct TLockRecord {
  // Null until operation 0 creates it and again after operation 3.
  std::mutex* Mutex = nullptr;
  TLockRecord* Next = nullptr;
};

struct TLockList {
  std::mutex Lock;  // guards Head while a record is found, added or removed
  TLockRecord* Head = nullptr;
  // Set by FinalizeLoader; once true, the callback returns 0 without touching any record.
  std::atomic<bool> Finalizing{false};
};

TLockList& LockList() {
  static TLockList list;
  return list;
}

// The record is deleted even when it is not found in the list.
void UnlinkLockRecord(TLockRecord* ARecord) {
  TLockList& list = LockList();
  std::lock_guard guard(list.Lock);
  for (TLockRecord** link = &list.Head; *link; link = &(*link)->Next) {
    if (*link == ARecord) {
      *link = ARecord->Next;
      break;
    }
  }
  delete ARecord;
}

// The mutex's address as a number, used only to tell mutexes apart in log lines.
int64_t MutexIdentity(const std::mutex* AMutex) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(AMutex)); }

}  // namespace

// ---------------------------------------------------------------------------

const TLibraryItem& LibraryItem(TLibrary ALib) { return kLibraryItems[ALib]; }

// Example: the myUtil item ("c", version 6) gives "libc.so.6"; a negative version would give
// "libc.so".
TPathFileName LibraryFileName(TLibrary ALib) {
  const TLibraryStatus& status = State().Status[ALib];
  // A name set in the status wins and may carry its own folder.
  if (!status.Name.empty()) return status.Name;
  const TLibraryItem& item = kLibraryItems[ALib];
  std::string name = std::string("lib") + item.Name + ".so";
  if (item.Version >= 0) name += "." + std::to_string(item.Version);
  return name;
}

TFFLoader::TFFLoader() = default;

// Each step is skipped when already done, so calling Load on a loaded library reopens and rebinds
// nothing and only reinstalls the logger callback for avUtil.
bool TFFLoader::Load(TLibrary ALibrary) {
  TLoaderState& state = State();
  TLibraryStatus& status = state.Status[ALibrary];
  const TLibraryItem& item = kLibraryItems[ALibrary];
  TPathFileName name = LibraryFileName(ALibrary);

  if (!status.Handle) {
    fs::path path(name);
    std::string folder = path.parent_path().string();
    std::string file = path.filename().string();
    // SysLib items, such as the C runtime row, are never looked for in the library folder.
    if (folder.empty() && !state.LibraryPath.empty() && !item.SysLib) folder = state.LibraryPath;
    TLoadResult loaded = LoadLibraryFromFolder(folder, file, status.DependencyHandles);
    if (!loaded.Handle) {
      std::string shown = folder.empty() ? file : (fs::path(folder) / file).string();
      // For ENOEXEC when the folder does not hold the file, the message shows the bare name that
      // was actually passed to dlopen.
      if (loaded.Error == ENOEXEC && !folder.empty() && !fs::exists(fs::path(folder) / file)) shown = file;
      state.LastErrMsg = Format("Load library %s error(#%d): %s", shown, loaded.Error, loaded.Message);
      return false;
    }
    status.Handle = loaded.Handle;
  }

  if (!status.Fixuped) {
    try {
      // The name passed on may include a folder part; BindEntryPoint puts it into its error text.
      item.Fixup(name, status.Handle);
      status.Fixuped = true;
    } catch (const std::exception& e) {
      // Only std::exception is caught; BindEntryPoint's message becomes the loader's last error.
      state.LastErrMsg = e.what();
    }
  }

  if (!status.Fixuped) {
    // No entry point of a library that failed to bind may stay bound.
    item.Unfix();
    // The library itself is closed before the dependencies that were opened for it.
    dlclose(status.Handle);
    status.Handle = nullptr;
    for (void* dep : status.DependencyHandles) dlclose(dep);
    status.DependencyHandles.clear();
    return false;
  }

  // The libraries of this generation take no lock manager; only the logger's
  // callback is installed.
  if (ALibrary == avUtil && FInstallLogger) GlobalLogger().InstallAVLogCallback();
  return true;
}

// Libraries are loaded in ordinal order. On the first false result the whole set is unloaded,
// including members that were loaded before this call.
bool TFFLoader::Load(TLibraries ALibraries) {
  MEVOLT_ASSERT(!ALibraries.Empty());
  for (int i = 0; i < kLibraryCount; ++i) {
    TLibrary lib = static_cast<TLibrary>(i);
    if (!ALibraries.Contains(lib)) continue;
    bool ok = false;
    try {
      ok = Load(lib);
    } catch (const std::exception& e) {
      // An error inside one library's load does not stop the others.
      State().LastErrMsg = e.what();
      continue;
    }
    if (!ok) {
      // The text is kept because Unload runs Unfix procedures that call into the libraries.
      std::string message = State().LastErrMsg;
      Unload(ALibraries);
      State().LastErrMsg = message;
      return false;
    }
  }
  return true;
}

bool TFFLoader::Loaded(TLibrary ALibrary) const {
  const TLibraryStatus& status = State().Status[ALibrary];
  return status.Handle && status.Fixuped;
}

// Empty sets are asserted against; otherwise the result is true only when every member is loaded.
bool TFFLoader::Loaded(TLibraries ALibraries) const {
  MEVOLT_ASSERT(!ALibraries.Empty());
  for (int i = 0; i < kLibraryCount; ++i)
    if (ALibraries.Contains(static_cast<TLibrary>(i)) && !Loaded(static_cast<TLibrary>(i))) return false;
  return true;
}

// Members are checked in ordinal order, so the one reported is the lowest ordinal not loaded.
void TFFLoader::CheckLibAV(TLibraries ALibraries) const {
  MEVOLT_ASSERT(!ALibraries.Empty());
  for (int i = 0; i < kLibraryCount; ++i) {
    TLibrary lib = static_cast<TLibrary>(i);
    if (ALibraries.Contains(lib) && !Loaded(lib))
      throw EMevoltError(Format("Library %s not loaded.", kLibraryItems[lib].Name));
  }
}

// Unfix runs before dlclose, because UnfixAVFormat still calls into the open library and no g_lav
// entry may outlive the mapping.
void TFFLoader::Unload(TLibrary ALibrary) {
  TLibraryStatus& status = State().Status[ALibrary];
  if (status.Fixuped) {
    kLibraryItems[ALibrary].Unfix();
    status.Fixuped = false;
  }
  if (status.Handle) {
    dlclose(status.Handle);
    status.Handle = nullptr;
  }
  // Runs even when Handle is null; after a failed load the vector is already empty.
  for (void* dep : status.DependencyHandles) dlclose(dep);
  status.DependencyHandles.clear();
}

void TFFLoader::Unload(TLibraries ALibraries) {
  MEVOLT_ASSERT(!ALibraries.Empty());
  for (int i = 0; i < kLibraryCount; ++i)
    if (ALibraries.Contains(static_cast<TLibrary>(i))) Unload(static_cast<TLibrary>(i));
}

std::string TFFLoader::LastErrMsg() const { return State().LastErrMsg; }

TPathFileName TFFLoader::LibraryPath() const { return State().LibraryPath; }

void TFFLoader::SetLibraryPath(const TPathFileName& AValue) { State().LibraryPath = AValue; }

// Returns the path as the dynamic linker recorded it, or empty when the library is not open or
// dlinfo fails.
std::string TFFLoader::LoadedFrom(TLibrary ALibrary) const {
  void* handle = State().Status[ALibrary].Handle;
  if (!handle) return {};
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  return map->l_name;
}

TFFLoader& GlobalLoader() {
  static TFFLoader loader;
  return loader;
}

// AMutex points to the caller's slot. A null slot gets a new record, stored back into it, so later
// operations on that slot find the same record.
int LockManagerCallback(void** AMutex, int AOperation) {
  TLockList& list = LockList();
  // Checked before taking Lock, so that after FinalizeLoader no record is allocated.
  if (list.Finalizing) return 0;

  TLockRecord* record;
  {
    std::lock_guard guard(list.Lock);
    if (!*AMutex) {
      auto* fresh = new TLockRecord;
      fresh->Next = list.Head;
      list.Head = fresh;
      *AMutex = fresh;
    }
    record = static_cast<TLockRecord*>(*AMutex);
  }

  TRERuvade& logger = GlobalLogger();
  switch (AOperation) {
    case 0:  // create
      // Creating twice fails and leaves the existing mutex in place.
      if (record->Mutex) {
        logger.Log(nullptr, llError, "[lock manager] error, mutex [%d] already exist.", MutexIdentity(record->Mutex));
        return -1;
      }
      try {
        // new reports failure with std::bad_alloc, which this catch turns into -1.
        record->Mutex = new std::mutex;
      } catch (const std::exception& e) {
        logger.Log(nullptr, llError, "[lock manager] error, failed to create mutex: %s.", e.what());
        return -1;
      }
      logger.Log(nullptr, llDebug, "[lock manager] mutex [%d] created.", MutexIdentity(record->Mutex));
      return 0;
    case 1:  // obtain
      if (!record->Mutex) {
        logger.Log(nullptr, llError, "[lock manager] error, mutex not available.");
        return -1;
      }
      try {
        // std::mutex::lock reports failure with std::system_error.
        record->Mutex->lock();
      } catch (const std::system_error& e) {
        logger.Log(nullptr, llError, "[lock manager] error, could not wait on mutex [%d]: %s.",
                   MutexIdentity(record->Mutex), e.what());
        return -1;
      }
      logger.Log(nullptr, llDebug, "[lock manager] mutex [%d] obtained.", MutexIdentity(record->Mutex));
      return 0;
    case 2:  // release
      if (!record->Mutex) {
        logger.Log(nullptr, llError, "[lock manager] error, mutex not available.");
        return -1;
      }
      record->Mutex->unlock();
      logger.Log(nullptr, llDebug, "[lock manager] mutex [%d] release.", MutexIdentity(record->Mutex));
      return 0;
    // The record is unlinked and freed in both branches, so the caller's slot refers to freed
    // memory afterwards.
    case 3: {  // destroy
      int result;
      if (record->Mutex) {
        logger.Log(nullptr, llDebug, "[lock manager] mutex [%d] destroyed.", MutexIdentity(record->Mutex));
        delete record->Mutex;
        record->Mutex = nullptr;
        result = 0;
      } else {
        logger.Log(nullptr, llError, "[lock manager] error, mutex not available.");
        result = -1;
      }
      UnlinkLockRecord(record);
      return result;
    }
    default:
      logger.Log(nullptr, llError, "[lock manager] error, invalid mutex operation %d.", AOperation);
      return -1;
  }
}

// Finalizing is set first, so callbacks made while the libraries unload return at once. Then every
// library is unloaded, and the records and mutexes left over are freed under Lock.
void FinalizeLoader() {
  TLockList& list = LockList();
  list.Finalizing = true;
  GlobalLoader().Unload(AllLibraries);
  std::lock_guard guard(list.Lock);
  while (list.Head) {
    TLockRecord* record = list.Head;
    list.Head = record->Next;
    delete record->Mutex;
    delete record;
  }
  // After this, a library path must be set again before the folder is searched.
  State().LibraryPath.clear();
  State().LastErrMsg.clear();
}

}  // namespace mevolt
