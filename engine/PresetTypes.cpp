#include "PresetTypes.h"
