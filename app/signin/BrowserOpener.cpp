/*
 * Holds the interface's out-of-line destructor, which anchors its vtable here.
 */
#include "app/signin/BrowserOpener.h"

namespace vantorel {

BrowserOpener::~BrowserOpener() = default;

}  // namespace vantorel
