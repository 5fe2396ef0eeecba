/*
 * Hands out a view of a static array, never dangling.
 */
#include "audio_backends.h"

std::span<const ma_backend> audioBackendOrder()
{
    static constexpr ma_backend kOrder[] = {ma_backend_wasapi, ma_backend_jack, ma_backend_null};
    return kOrder;
}
