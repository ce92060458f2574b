#pragma once

// Finding the media player SDK when the module starts: the folder is derived
// from where the module file lies (a development checkout) or from the
// installed client's uninstall record, and every run is reported as one
// "InitCaspen" record. Script thread only; runs before any export exists, so
// later readers of its results need no lock.

#include <string>

namespace mardel {

// Loads the SDK from the first candidate folder that holds it; a second call
// after a success prints "Caspen already inited." and does nothing else.
void InitCaspen();

// The tag of the candidate that loaded the SDK; empty before.
const std::string& CaspenSource();

}  // namespace mardel
