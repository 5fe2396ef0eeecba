// [SECTION] Engine creation and destruction.
#include "audio_engine.h"

AudioEngine::Ptr AudioEngine::create(bool* refreshed)
{
    Ptr engine(new AudioEngine());  // the mix bus starts in its idle configuration
    const bool ok = engine->refreshDevices();
    if (refreshed != nullptr) *refreshed = ok;
    return engine;
}

void AudioEngine::Destroyer::operator()(AudioEngine* engine) const
{
    if (engine == nullptr) return;
    engine->teardownMix();
    engine->graph.reset();
    if (engine->contextReady) {
        ma_context_uninit(&engine->context);
        engine->contextReady = false;
    }
    delete engine;
}
