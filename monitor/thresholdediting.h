// The threshold button's two clicks: open the TH/TL edits for typing, then confirm for the next poll.
#pragma once

#include "sensorpanel.h"

// ThresholdEditState values, held in the "Tag" of the panel's threshold button.
enum ThresholdEditState : int { kEditIdle = 0, kEditing = 1, kWritePending = 2 };

void TSetBtnClick(const SensorPanel& panel);
