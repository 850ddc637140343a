#pragma once

// The UTF-8 / UTF-16 helpers live with the simulated machine, which decodes
// its texts at load.
#include "sim/Utf16Text.h"
