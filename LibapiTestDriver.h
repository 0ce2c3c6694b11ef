#pragma once
// Stand-alone driver: runs the whole pipeline without a host, for soak runs
// on a measurement folder. Internal: not exported from libapi.so.

#include <cstdint>

#include "Libapi.h"

// Sets the pipeline up, then starts a run every five seconds for ever,
// answering each with "continue". Returns only the non-zero result of the
// NPU device's initialisation.
int32_t runTestDriver();

// Queues one start message (type "MsgBase", no command) on the camera stage
// and one on the lidar stage: both or, when either queue is missing or full,
// neither, so that the stages' n-th messages stay one run. 0 when both were
// queued, -1 otherwise.
int32_t pushDriverStartMessages();

// The driver's callback: every report is dropped.
void emptyResultCallback(LibapiRecord* record);
