// [SECTION] The device catalogue's rules and its refresh on whichever back end the engine opened.
#include "audio_engine.h"

#include <cstring>

bool isCableName(const char* deviceName)
{
    return std::strncmp(deviceName, "CABLE", 5) == 0;
}

std::string deviceIdHex(const ma_device_id& id)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(&id);
    std::string hex(sizeof(ma_device_id) * 2, '0');
    for (size_t i = 0; i < sizeof(ma_device_id); ++i) {
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return hex;
}

static_assert(sizeof(ma_device_id) == 256, "device ids are stored as 512 hex digits");

// miniaudio's PulseAudio back end keeps a device's name in its id, zero-padded; PipeWire's pulse
// service names a device by its node.name. A longer name is cut as miniaudio cuts it.
std::string graphDeviceIdHex(const std::string& nodeName)
{
    ma_device_id id{};
    std::strncpy(id.pulse, nodeName.c_str(), sizeof(id.pulse) - 1);
    return deviceIdHex(id);
}

void AudioEngine::openAudio()
{
    if (backend != AudioBackendKind::none) return;
    backend = chooseAudioBackend(graph);
    if (graph != nullptr) ++connections;
}

bool AudioEngine::refreshDevices()
{
    ++refreshes;
    fault = {};
    openAudio();
    return backend == AudioBackendKind::pipewire ? refreshGraphDevices() : refreshMiniaudioDevices();
}

bool AudioEngine::devicesChanged() const
{
    return graph != nullptr && graphDeviceGeneration(*graph) != listedGeneration;
}

std::string AudioEngine::backendName() const
{
    if (backend == AudioBackendKind::pipewire) return "PipeWire";
    if (!contextReady) return {};
    return ma_get_backend_name(context.backend);
}
