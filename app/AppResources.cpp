/*
 * Registers the compiled-in Qt resources once, however many threads call it.
 */
#include "app/AppResources.h"

#include <QtGlobal>
#include <mutex>

void initAppResources() {
  static std::once_flag once;
  std::call_once(once, [] { Q_INIT_RESOURCE(orvane); });
}
