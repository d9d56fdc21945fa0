/*
 * Exercises the process-wide codec library loader. It checks the file name of each TLibrary and
 * loads library sets from the system or from a chosen folder. It checks the first failure's text
 * in LastErrMsg and that every entry point of a set is unbound after a failure or Unload. It also
 * covers the lock manager callback and the encoder's load when the hardware library cannot be
 * bound. Every loading scenario goes through RunInChild, which forks, so the test runner's own
 * loader and linker state stay untouched. Tests that need files prepare a temporary folder before
 * forking.
 */
#include "mevolt/runtime/loader.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mevolt/encoder/custom_encoder.h"
#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/format.h"
#include "mevolt/runtime/lav.h"
#include "mevolt/runtime/logger.h"
#include "support/test_env.h"

namespace mevolt {
namespace {

namespace fs = std::filesystem;

// The loader's state is process-wide and the dynamic linker remembers what it
// loaded, so every scenario runs in a child process of its own. The child
// returns an empty text on success, else what went wrong.
void RunInChild(const std::function<std::string()>& AScenario) {
  // The pipe carries the child's failure text to the parent; an empty report means success.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    std::string failure;
    try {
      // Any std::exception is turned into a failure text, so a throwing scenario still reports
      // through the pipe instead of escaping into the forked copy of the test runner.
      failure = AScenario();
    } catch (const std::exception& e) {
      failure = std::string("unexpected exception: ") + e.what();
    }
    // _exit skips atexit handlers and stdio flushing, so the child never runs the test runner's
    // shutdown a second time. Exit code 3 marks a failed write and 1 a failed scenario.
    if (write(fds[1], failure.data(), failure.size()) < 0) _exit(3);
    _exit(failure.empty() ? 0 : 1);
  }
  // The parent must close its write end, or read would never see end-of-file and the loop below
  // would block after the child exits.
  close(fds[1]);
  std::string report;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal does not count as exited, so a crash is reported apart from an
  // ordinary failure, whose text comes with the non-zero exit code.
  ASSERT_TRUE(WIFEXITED(status)) << "the scenario crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0) << report;
}

// Returns from the enclosing scenario with the text followed by the stringized condition, for
// example "... [loader.Load(EncoderLibraries)]". It expands to an unbraced if, so it must not be
// followed by an else.
#define CHECK_OR_RETURN(cond, text) \
  if (!(cond)) return std::string(text) + " [" #cond "]"

// The seven FFmpeg libraries that have a TLibrary value. libpostproc has none and is added by name
// in FillLibraryFolder.
const TLibrary kCodecLibraries[] = {avCodec, avDevice, avFilter, avFormat, avUtil, swResample, swScale};

// The system's copy of a library, found where Debian keeps them.
fs::path SystemLibrary(const std::string& AName) {
  // The first directory that has the file wins, and the resolved path is returned. An empty path
  // means no directory has it, which FillLibraryFolder turns into a failed assertion.
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
    fs::path candidate = fs::path(dir) / AName;
    if (fs::exists(candidate)) return fs::canonical(candidate);
  }
  return {};
}

// A library folder holding copies of the system's codec libraries and of the
// other FFmpeg libraries they depend on.
void FillLibraryFolder(const fs::path& AFolder) {
  fs::create_directories(AFolder);
  std::vector<std::string> names;
  for (TLibrary lib : kCodecLibraries) names.push_back(LibraryFileName(lib));
  // With libpostproc the folder holds eight files, the count the folder test expects to find
  // mapped.
  names.push_back("libpostproc.so." + std::to_string(56));
  for (const std::string& name : names) {
    fs::path source = SystemLibrary(name);
    ASSERT_FALSE(source.empty()) << name;
    // Overwriting lets the same folder be filled again without an error for existing files.
    fs::copy_file(source, AFolder / name, fs::copy_options::overwrite_existing);
  }
}

// The files of the FFmpeg libraries that the process has mapped.
std::set<std::string> MappedCodecLibraries() {
  std::set<std::string> files;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // Each maps line ends with the mapped file's path, starting at its first slash. Anonymous
    // mappings and entries such as [heap] have no slash and are skipped, and the set keeps one
    // entry for the several mappings of one file.
    size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    std::string base = fs::path(path).filename().string();
    for (const char* prefix : {"libavcodec", "libavformat", "libavutil", "libavfilter", "libavdevice", "libswscale",
                               "libswresample", "libpostproc"})
      if (base.rfind(prefix, 0) == 0) files.insert(path);
  }
  return files;
}

// The masks are pinned as numbers, so a reordered TLibrary or a changed set shows up here. myUtil
// maps to the C runtime's file name.
TEST(LoaderTests, FileNamesFollowTheSystemPattern) {
  struct Case {
    TLibrary lib;
    const char* file;
  } cases[] = {
      {avCodec, "libavcodec.so.59"},   {avDevice, "libavdevice.so.59"},   {avFilter, "libavfilter.so.8"},
      {avFormat, "libavformat.so.59"}, {avUtil, "libavutil.so.57"},       {swResample, "libswresample.so.4"},
      {swScale, "libswscale.so.6"},    {myUtil, "libc.so.6"},             {libSoundTouch, "libSoundTouch.so.1"},
      {libMFX, "libmfx.so.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(LibraryFileName(c.lib), c.file);
  EXPECT_EQ(DecoderLibraries.Mask, 0x00FD);
  EXPECT_EQ(EncoderLibraries.Mask, 0x00FF);
  EXPECT_EQ(AllLibraries.Mask, 0x03FF);
}

TEST(LoaderTests, CheckBeforeAnyLoadNamesAvcodec) {
  RunInChild([] {
    try {
      // Nothing has been loaded in this fresh child, so CheckLibAV must throw EMevoltError, and
      // its message names avcodec.
      GlobalLoader().CheckLibAV(DecoderLibraries);
    } catch (const EMevoltError& e) {
      CHECK_OR_RETURN(std::string(e.what()) == "Library avcodec not loaded.", e.what());
      return std::string();
    }
    return std::string("no error raised");
  });
}

TEST(LoaderTests, WithoutFolderTheSystemLibrariesLoad) {
  RunInChild([] {
    TFFLoader& loader = GlobalLoader();
    // With no library path set, Load finds the files through the dynamic linker's own search.
    CHECK_OR_RETURN(loader.Load(EncoderLibraries), loader.LastErrMsg());
    CHECK_OR_RETURN(loader.Loaded(EncoderLibraries), "");
    loader.CheckLibAV(EncoderLibraries);
    CHECK_OR_RETURN(lav::avcodec_find_decoder(AV_CODEC_ID_H264) != nullptr, "the table is not usable");
    // Compares the header's major version with the major part of the number the bound
    // avcodec_version returns, so the headers and the loaded library must agree.
    CHECK_OR_RETURN(LIBAVCODEC_VERSION_MAJOR == AV_VERSION_MAJOR(lav::avcodec_version()), "");
    CHECK_OR_RETURN(loader.LoadedFrom(avCodec).find("libavcodec.so.59") != std::string::npos, loader.LoadedFrom(avCodec));
    // A second load of a bound library changes nothing.
    void* before = reinterpret_cast<void*>(lav::avcodec_open2);
    CHECK_OR_RETURN(loader.Load(avCodec), loader.LastErrMsg());
    CHECK_OR_RETURN(reinterpret_cast<void*>(lav::avcodec_open2) == before, "");
    // Unloading the set must reset its entry points to nullptr, not only mark the libraries as
    // unloaded.
    loader.Unload(EncoderLibraries);
    CHECK_OR_RETURN(!loader.Loaded(avCodec) && lav::avcodec_open2 == nullptr, "unload left entry points bound");
    return std::string();
  });
}

TEST(LoaderTests, FolderCopiesLoadFromTheFolderAndNothingFromTheSystem) {
  test::TempDir dir;
  fs::path folder = dir.path() / "LibAV";
  FillLibraryFolder(folder);
  RunInChild([&] {
    TFFLoader& loader = GlobalLoader();
    loader.SetLibraryPath(folder.string());
    CHECK_OR_RETURN(loader.Load(EncoderLibraries), loader.LastErrMsg());
    std::set<std::string> mapped = MappedCodecLibraries();
    // At least eight mapped files, the seven codec libraries plus libpostproc, and every one must
    // lie in the folder. So the libraries' own dependencies are resolved from the folder too, not
    // from the system.
    CHECK_OR_RETURN(mapped.size() >= 8, "not every library is mapped");
    for (const std::string& file : mapped)
      CHECK_OR_RETURN(fs::path(file).parent_path() == folder, "loaded from the system: " + file);
    CHECK_OR_RETURN(loader.LoadedFrom(avFormat) == (folder / "libavformat.so.59").string(), loader.LoadedFrom(avFormat));
    return std::string();
  });
}

TEST(LoaderTests, AFileThatIsNotALibraryFailsAndUnloadsTheWholeSet) {
  test::TempDir dir;
  fs::path folder = dir.path() / "LibAV";
  FillLibraryFolder(folder);
  // Replaces one library with plain text, so opening it fails with ENOEXEC while the other files
  // of the set are valid.
  std::ofstream(folder / "libavformat.so.59", std::ios::trunc) << "this is not a library";
  RunInChild([&] {
    TFFLoader& loader = GlobalLoader();
    loader.SetLibraryPath(folder.string());
    CHECK_OR_RETURN(!loader.Load(DecoderLibraries), "the set loaded");
    std::string shown = (folder / "libavformat.so.59").string();
    // The expected text starts with the folder's full path and the errno value; the linker's own
    // message follows the colon and is not compared.
    std::string expected = Format("Load library %s error(#%d): ", shown, ENOEXEC);
    CHECK_OR_RETURN(loader.LastErrMsg().rfind(expected, 0) == 0, loader.LastErrMsg());
    // Although only libavformat failed, no library of the set may stay loaded, and entry points of
    // other libraries, such as avcodec and avutil, must be unbound again.
    for (TLibrary lib : kCodecLibraries) CHECK_OR_RETURN(!loader.Loaded(lib), LibraryFileName(lib) + " stayed loaded");
    CHECK_OR_RETURN(lav::avcodec_open2 == nullptr && lav::av_malloc == nullptr, "entry points stayed bound");
    return std::string();
  });
}

TEST(LoaderTests, AMissingEntryPointIsNamedAndNothingOfTheLibraryStaysBound) {
  test::TempDir dir;
  fs::path folder = dir.path() / "LibAV";
  fs::create_directories(folder);
  // The stub exports only sws_alloc_context and sws_freeContext, so binding stops at a missing
  // function.
  fs::copy_file(STUB_SWSCALE_PATH, folder / "libswscale.so.6");
  RunInChild([&] {
    TFFLoader& loader = GlobalLoader();
    loader.SetLibraryPath(folder.string());
    CHECK_OR_RETURN(!loader.Load(swScale), "the stub loaded");
    std::string expected = "Load function sws_get_class@libswscale.so.6 error: ";
    CHECK_OR_RETURN(loader.LastErrMsg().rfind(expected, 0) == 0, loader.LastErrMsg());
    CHECK_OR_RETURN(!loader.Loaded(swScale), "");
    // The two functions the stub does export must be unbound again after the failure.
    CHECK_OR_RETURN(lav::sws_alloc_context == nullptr && lav::sws_freeContext == nullptr, "entry points stayed bound");
    return std::string();
  });
}

TEST(LoaderTests, AMissingLibraryGivesTheLoadLibraryText) {
  test::TempDir dir;
  RunInChild([&] {
    TFFLoader& loader = GlobalLoader();
    loader.SetLibraryPath(dir.path().string());
    // No SoundTouch in the folder nor on the machine: the message names the
    // folder's file and the system's code for a missing file.
    CHECK_OR_RETURN(!loader.Load(libSoundTouch), "SoundTouch is installed");
    std::string expected = Format("Load library %s error(#%d): ", dir.file("libSoundTouch.so.1"), ENOENT);
    CHECK_OR_RETURN(loader.LastErrMsg().rfind(expected, 0) == 0, loader.LastErrMsg());
    return std::string();
  });
}

TEST(LoaderTests, TheCRuntimeIsNeverTakenFromTheLibraryFolder) {
  test::TempDir dir;
  // The folder's libc.so.6 is not a library. Load(myUtil) still succeeds and strtol works, so
  // myUtil is bound from the running C runtime, not from the folder.
  std::ofstream(dir.file("libc.so.6")) << "not the C runtime";
  RunInChild([&] {
    TFFLoader& loader = GlobalLoader();
    loader.SetLibraryPath(dir.path().string());
    CHECK_OR_RETURN(loader.Load(myUtil), loader.LastErrMsg());
    CHECK_OR_RETURN(lav::strtol("42", nullptr, 10) == 42, "");
    return std::string();
  });
}

// Collects what the logger delivers.
struct LogCapture {
  std::vector<std::string> lines;
  TRERuvade logger;
  LogCapture() {
    logger.SetTriggerEventInMainThread(false);
    logger.SetLogLevel(llDebug);
    logger.SetOnLog([this](TObject*, int32_t, TLogLevel, const std::string& msg) { lines.push_back(msg); });
  }
  ~LogCapture() { logger.SetOnLog(nullptr); }
};

// The operation numbers follow the library's lock manager: 0 create, 1 obtain, 2 release, 3
// destroy. Each call must log exactly one line. The second create fails because the slot already
// holds the mutex from the first, and an unknown operation is rejected with -1.
TEST(LoaderTests, LockManagerAnswersEveryOperation) {
  RunInChild([] {
    LogCapture capture;
    void* slot = nullptr;
    struct Step {
      int op;
      int result;
      const char* message_start;
    } steps[] = {
        {0, 0, "[lock manager] mutex ["},
        {0, -1, "[lock manager] error, mutex ["},
        {1, 0, "[lock manager] mutex ["},
        {2, 0, "[lock manager] mutex ["},
        {3, 0, "[lock manager] mutex ["},
        {7, -1, "[lock manager] error, invalid mutex operation 7."},
    };
    for (const Step& step : steps) {
      capture.lines.clear();
      int result = LockManagerCallback(&slot, step.op);
      CHECK_OR_RETURN(result == step.result, Format("operation %d gave %d", step.op, result));
      CHECK_OR_RETURN(capture.lines.size() == 1, Format("operation %d logged %d lines", step.op, capture.lines.size()));
      CHECK_OR_RETURN(capture.lines[0].rfind(step.message_start, 0) == 0, capture.lines[0]);
    }
    void* empty_slot = nullptr;
    // Obtain and destroy on a slot that holds no mutex fail with -1; obtain logs "mutex not
    // available".
    CHECK_OR_RETURN(LockManagerCallback(&empty_slot, 1) == -1, "obtain without a mutex");
    CHECK_OR_RETURN(capture.lines.back() == "[lock manager] error, mutex not available.", capture.lines.back());
    CHECK_OR_RETURN(LockManagerCallback(&empty_slot, 3) == -1, "destroy without a mutex");

    FinalizeLoader();
    capture.lines.clear();
    void* late = nullptr;
    // After FinalizeLoader every operation, the unknown one included, returns 0, logs nothing and
    // leaves the slot null.
    for (int op : {0, 1, 2, 3, 7}) CHECK_OR_RETURN(LockManagerCallback(&late, op) == 0, "after shutdown");
    CHECK_OR_RETURN(capture.lines.empty() && late == nullptr, "the lock manager acted after shutdown");
    return std::string();
  });
}


// How many entry points the row of ALib has, and how many of them are bound.
std::pair<int, int> BoundEntryPoints(TLibrary ALib) {
  int total = 0, bound = 0;
#define LAV_COUNT(lib, name) \
  if (lib == ALib) {         \
    total++;                 \
    if (g_lav.name) bound++; \
  }
#define LAV_FN(lib, name) LAV_COUNT(lib, name)
#define LAV_TYPED(lib, name, type) LAV_COUNT(lib, name)
#define LAV_RAW(lib, name) LAV_COUNT(lib, name)
#define LAV_RAW_OPT(lib, name) LAV_COUNT(lib, name)
#include "mevolt/runtime/lav_entry_points.inc"
#undef LAV_FN
#undef LAV_TYPED
#undef LAV_RAW
#undef LAV_RAW_OPT
#undef LAV_COUNT
  return {total, bound};
}

TEST(LoaderTests, OptionalLibrariesBindEveryEntryPointOfTheirRows) {
  test::TempDir dir;
  fs::copy_file(STUB_SOUNDTOUCH_PATH, dir.path() / "libSoundTouch.so.1");
  RunInChild([&] {
    TFFLoader& loader = GlobalLoader();
    loader.SetLibraryPath(dir.path().string());
    // SoundTouch from the folder; the hardware session library, which the
    // codec library itself depends on, from the system.
    struct Row {
      TLibrary lib;
      int entries;
      std::string from;
    } rows[] = {{libSoundTouch, 23, dir.file("libSoundTouch.so.1")}, {libMFX, 1, "libmfx.so.1"}};
    for (const Row& row : rows) {
      CHECK_OR_RETURN(loader.Load(row.lib), loader.LastErrMsg());
      const auto [total, bound] = BoundEntryPoints(row.lib);
      CHECK_OR_RETURN(total == row.entries && bound == total,
                      Format("%s: %d of %d entry points bound", LibraryFileName(row.lib), bound, total));
      const std::string from = loader.LoadedFrom(row.lib);
      // A suffix comparison, because the system copy's full path depends on where the linker found
      // it.
      CHECK_OR_RETURN(from.size() >= row.from.size() && from.compare(from.size() - row.from.size(), row.from.size(),
                                                                     row.from) == 0,
                      from);
      loader.Unload(row.lib);
      // Unload must clear every entry point of the row, checked by counting again.
      CHECK_OR_RETURN(!loader.Loaded(row.lib) && BoundEntryPoints(row.lib).second == 0, "entry points stayed bound");
    }
    return std::string();
  });
}

// Two ways a libmfx.so.1 in the folder can fail: a stub without MFXInit, or a file that is not a
// library. In both cases LoadAVLib of TZADidaror must still succeed, libMFX must stay unbound, and
// the loader's error text must appear as a warning-level log line.
TEST(LoaderTests, TheEncoderLoadsWithoutTheHardwareLibraryAndWarnsWhy) {
  struct Case {
    const char* name;
    bool stub;  // the stub without MFXInit, else a file that is not a library
    std::string (*expected)(const fs::path& AFolder);
  } cases[] = {
      {"a library without its entry point", true,
       [](const fs::path&) { return std::string("Load function MFXInit@libmfx.so.1 error: "); }},
      {"a file that is not a library", false,
       [](const fs::path& AFolder) {
         return Format("Load library %s error(#%d): ", (AFolder / "libmfx.so.1").string(), ENOEXEC);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    if (c.stub)
      fs::copy_file(STUB_MFX_PATH, dir.path() / "libmfx.so.1");
    else
      std::ofstream(dir.file("libmfx.so.1")) << "not a library";
    RunInChild([&] {
      struct Line {
        TLogLevel level;
        std::string text;
      };
      std::vector<Line> lines;
      TRERuvade& logger = GlobalLogger();
      // The handler must run inside the logging call, so that lines is complete when LoadAVLib
      // returns.
      logger.SetTriggerEventInMainThread(false);
      logger.SetOnLog([&](TObject*, int32_t, TLogLevel ALevel, const std::string& AMsg) { lines.push_back({ALevel, AMsg}); });
      TZADidaror encoder;
      // The codec libraries are not in the folder: they come from the system.
      CHECK_OR_RETURN(encoder.LoadAVLib(dir.path().string()), encoder.LastErrMsg());
      CHECK_OR_RETURN(encoder.AVLibLoaded(), "");
      CHECK_OR_RETURN(!GlobalLoader().Loaded(libMFX) && lav::MFXInit == nullptr, "the hardware library is bound");
      const std::string expected = c.expected(dir.path());
      bool warned = false;
      for (const Line& l : lines) warned |= l.level == llWarning && l.text.rfind(expected, 0) == 0;
      // The handler captures the local lines, so it is removed before the scenario returns.
      logger.SetOnLog(nullptr);
      CHECK_OR_RETURN(warned, "no warning starting with: " + expected);
      return std::string();
    });
  }
}

}  // namespace
}  // namespace mevolt
