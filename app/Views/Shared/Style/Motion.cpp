/*
 * Decides whether views animate: a scoped Override, held in one function-local static, wins over
 * the TAMSEL_REDUCE_MOTION variable. Each Override restores the previous value when destroyed, so
 * overrides nest.
 */
#include "Views/Shared/Style/Motion.h"

#include <QByteArray>
#include <QtGlobal>

namespace tamsel::app::motion {

namespace {

std::optional<bool>& overridden() {
  static std::optional<bool> value;
  return value;
}

}  // namespace

bool enabled() {
  if (overridden()) return *overridden();
  const QByteArray reduce = qgetenv("TAMSEL_REDUCE_MOTION");
  return reduce.isEmpty() || reduce == "0";
}

Override::Override(bool enabled) : previous_(overridden()) { overridden() = enabled; }

Override::~Override() { overridden() = previous_; }

}  // namespace tamsel::app::motion
