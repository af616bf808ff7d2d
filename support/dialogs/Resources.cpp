#include <QtGlobal>

// The marks and eye icons live in this static library's resources; the linker keeps them only
// when something calls their initialiser, so each dialog does (once is enough, more is harmless).
void InitSupportDialogResources() {
  static const bool done = [] {
    Q_INIT_RESOURCE(dialogs);
    return true;
  }();
  (void)done;
}
