// Takes the README's picture of the preview window during a conversion. Run
// it under a virtual X server:
//   xvfb-run -a preview_screenshot <folder>
// which writes preview-window.png into the folder.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>
#include <cstdio>

#include "mevolt/encoder/custom_encoder.h"
#include "mevolt/qt/previewer.h"
#include "mevolt/runtime/loader.h"
#include "mevolt/runtime/main_thread.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

int main(int argc, char** argv) {
  using namespace mevolt;
  QApplication app(argc, argv);
  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  test::RequireLibraries();
  test::TempDir dir;
  test::FixtureSpec spec{.path = dir.file("clip.mp4"), .duration = 4.0};
  spec.video = {{.width = 480, .height = 270}};
  test::MakeFixture(spec);

  InstallQtPreviewer();
  TZADidaror enc;
  enc.SetPreview(true);
  bool ended = false, saved = false;
  enc.SetOnTerminate([&](TObject*, const TTerminateInfo& AInfo) { ended = ended || AInfo.TaskIndex < 0; });
  enc.SetOnProgress([&](TObject*, const TProgressInfo* AInfo) {
    // Past the first second and a half, the window has shown a few pictures.
    if (saved || AInfo->CurrentDuration < 1500000) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      saved = w->grab().toImage().save(folder.filePath(QStringLiteral("preview-window.png")), "PNG");
    }
  });
  const int32_t t = enc.AddTask(spec.path, "-re");
  if (t < 0 || enc.SetOutput(t, dir.file("out.mkv"), "-an -c:v mpeg4") < 0) {
    std::fprintf(stderr, "%s\n", enc.LastErrMsg().c_str());
    return 1;
  }
  enc.Start(1);
  WaitInMainThread([&] {
    QCoreApplication::processEvents();
    return ended;
  });
  RemoveQtPreviewer();
  std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(folder.filePath("preview-window.png")));
  return saved ? 0 : 1;
}
