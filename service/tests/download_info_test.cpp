#include "updater/download_info.h"

#include <gtest/gtest.h>
