/*
 * Reports the version string compiled in as ZV_VERSION.
 */
#include "ostrel/version.h"

namespace ostrel {

const char* Version() { return ZV_VERSION; }

}  // namespace ostrel
