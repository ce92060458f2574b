#pragma once

// The body of a folder scan: walks the requested folders, applies the
// filters, keeps the counts, starts a per-entry task for every accepted entry
// and, when they have all finished, hands the summary to `onEnd` on the
// script thread (unless the scan was cancelled).
//
// Runs on the worker pool, one thread at a time; started by ScanAllSubFiles.

#include <memory>

#include "kit/executor.h"

namespace mardel {

class ScanData;

kit::task<void> ScanTask(std::shared_ptr<ScanData> data);

}  // namespace mardel
