// A mix's audio threads have 10 ms to fill each block and the sound server gives a playback stream
// only three blocks of slack. At ordinary priority a busy machine (a build, a software-rendered
// window) makes them late: the output stalls while the mics keep coming, their buffers pile up
// and the drift control ends up throwing audio away.
#pragma once

#include <miniaudio.h>

// After ma_device_init: lets the device's own thread run ahead of ordinary threads where the
// system allows it (real-time scheduling within the user's limits). False when it was refused or
// the back end runs the callbacks on threads of its own; the mix runs either way.
bool raiseAudioThreadPriority(ma_device& device);
