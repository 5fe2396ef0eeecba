#include "audio_thread_priority.h"

// WASAPI's own threads are registered with the system's audio scheduling by miniaudio.
bool raiseAudioThreadPriority(ma_device&)
{
    return false;
}
