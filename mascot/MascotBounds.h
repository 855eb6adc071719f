#pragma once
// The projected extent of the figure over its rest pose and every frame of its
// three clips, as the view box of the mascot stages is derived from it.

#include "MascotAssets.h"

// Overwrites the model's skinning scratch matrices.
ViewBox animatedBounds(MascotModel& model, const MascotCamera& camera);
