#include "Support/AppSmokeRunner.h"

namespace tamsel::app {

// No smoke test exists yet, so there is nothing to start.
void AppSmokeRunner::runIfRequested() {}

}  // namespace tamsel::app
