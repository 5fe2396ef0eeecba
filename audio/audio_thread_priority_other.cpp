#include "audio_thread_priority.h"

// Elsewhere the device threads keep the priority miniaudio gives them.
bool raiseAudioThreadPriority(ma_device&)
{
    return false;
}
