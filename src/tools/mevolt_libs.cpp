// mevolt-libs: loads the codec libraries the way the converter does (from the
// folder "LibAV" next to the program, else from the system) and tells which
// files it bound and their versions, the optional libraries, and whether a
// QSV device opens on this machine.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "mevolt/loader.h"
#include "usage/usage.h"

namespace {

std::string VersionText(unsigned AVersion) {
  return std::to_string(AV_VERSION_MAJOR(AVersion)) + "." + std::to_string(AV_VERSION_MINOR(AVersion)) + "." +
         std::to_string(AV_VERSION_MICRO(AVersion));
}

// Whether a QSV device opens here, and why not when it does not.
std::string QsvDeviceText() {
  AVBufferRef* device = nullptr;
  const int ret = mevolt::OpenQsvDevice(std::string(), &device);
  const std::string name = mevolt::QsvDeviceName(std::string());
  if (ret < 0) {
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    lav::av_strerror(ret, reason, sizeof reason);
    return "cannot be opened (" + name + "): " + reason;
  }
  lav::av_buffer_unref(&device);
  return "opened (" + name + ")";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mevolt;
  const tools::TUsage& usage = tools::LibsUsage();
  if (const int status = tools::AnswerHelpOrVersion(usage, argc, argv); status >= 0) return status;
  if (argc > 1) return tools::UsageError(usage, std::string("takes no arguments, not '") + argv[1] + "'");
  TFFLoader& loader = GlobalLoader();
  loader.SetInstallLogger(false);
  loader.SetLibraryPath(ProgramFilePath("LibAV").string());
  std::printf("Library folder: %s%s\n", loader.LibraryPath().c_str(),
              std::filesystem::is_directory(loader.LibraryPath()) ? "" : " (absent: the system's libraries are used)");

  if (!loader.Load(EncoderLibraries)) {
    std::printf("%s\n", loader.LastErrMsg().c_str());
    return tools::kExitFailed;
  }
  struct Row {
    TLibrary lib;
    unsigned (*version)();
  } rows[] = {
      {avCodec, lav::avcodec_version},       {avDevice, lav::avdevice_version},   {avFilter, lav::avfilter_version},
      {avFormat, lav::avformat_version},     {avUtil, lav::avutil_version},       {swResample, lav::swresample_version},
      {swScale, lav::swscale_version},       {myUtil, nullptr},
  };
  for (const Row& row : rows) {
    std::printf("%-20s %-10s %s\n", LibraryFileName(row.lib).c_str(),
                row.version ? VersionText(row.version()).c_str() : "-", loader.LoadedFrom(row.lib).c_str());
  }
  std::printf("FFmpeg %s\n", lav::av_version_info());
  for (TLibrary lib : {libMFX, libSoundTouch}) {
    if (loader.Load(lib))
      std::printf("%-20s %-10s %s\n", LibraryFileName(lib).c_str(), "-", loader.LoadedFrom(lib).c_str());
    else
      std::printf("Optional: %s\n", loader.LastErrMsg().c_str());
  }
  std::printf("QSV device: %s\n", QsvDeviceText().c_str());
  FinalizeLoader();
  return tools::kExitFinished;
}
