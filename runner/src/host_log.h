#pragma once

#include <QLoggingCategory>

// The module's log category: plugin registration and channel set-up are
// written at debug level.
Q_DECLARE_LOGGING_CATEGORY(lcWinTuloModule)
