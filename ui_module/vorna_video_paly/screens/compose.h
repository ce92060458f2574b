#pragma once

namespace vorna {

// The package's composition root: fills every slot that a lower layer leaves
// to a higher one (utils/empty_slot.h) with its body, and puts in the
// window's screens and key controller. It is the one place where a lower
// layer gets a body from above. The module's entry point calls it before
// start-up, and so does the main of the package's tests; calling it again
// fills the same bodies. UI event loop only.
void composePackage();

}  // namespace vorna
