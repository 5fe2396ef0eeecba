#include "audio_thread_priority.h"

// miniaudio starts WASAPI's device thread at the highest priority an ordinary thread may have; the
// device threads keep it.
bool raiseAudioThreadPriority(ma_device&)
{
    return false;
}
