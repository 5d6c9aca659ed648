#pragma once

// The settings-file reader is the settings' own (settings/ProfileFile.h). This name is left for
// the one file that still includes it so, the store's backup test (tests/store).
#include "settings/ProfileFile.h"
