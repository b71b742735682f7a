#include "HWInfo.h"

HWInfo gHWInfo;
