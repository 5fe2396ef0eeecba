// [SECTION] The audio context and the device catalogue: which devices are mics and which are outputs.
#include "audio_engine.h"

#include "audio_backends.h"
#include "quiet_jack.h"

#include <cstring>

AudioBackendCalls audioBackendCalls{ma_context_init, ma_context_get_devices};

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

// A sound server offers each sink's monitor as a capture device. The cable's monitor carries the
// mix itself, so it is never a mic.
static bool isCableMonitor(const char* captureName, const ma_device_info* playback, ma_uint32 playbackCount)
{
    static constexpr char kMonitorPrefix[] = "Monitor of ";
    constexpr size_t prefixLength = sizeof(kMonitorPrefix) - 1;
    if (std::strncmp(captureName, kMonitorPrefix, prefixLength) != 0) return false;
    for (ma_uint32 i = 0; i < playbackCount; ++i) {
        if (isCableName(playback[i].name) && std::strcmp(captureName + prefixLength, playback[i].name) == 0) {
            return true;
        }
    }
    return false;
}

static std::vector<DeviceInfo> describe(const std::vector<ma_device_info>& records)
{
    std::vector<DeviceInfo> infos;
    infos.reserve(records.size());
    for (const ma_device_info& record : records) infos.push_back({record.name, deviceIdHex(record.id)});
    return infos;
}

// miniaudio's own order of this system's back ends, one back end per call. Handing it the whole
// list at once lets a failed PulseAudio attempt leave its state in the context, which the JACK
// attempt then frees as its own and crashes on. Neither sound server is ever started by us: that
// is the desktop's business (both switches are off by default too).
static bool openContext(ma_context& context)
{
    ma_context_config config = ma_context_config_init();
    config.pulse.tryAutoSpawn = MA_FALSE;
    config.jack.tryStartServer = MA_FALSE;
    quietJackLibrary();
    for (const ma_backend backend : audioBackendOrder()) {
        if (audioBackendCalls.contextInit(&backend, 1, &config, &context) == MA_SUCCESS) return true;
    }
    return false;
}

bool AudioEngine::refreshDevices()
{
    fault = {};

    if (!contextReady) {
        if (!openContext(context)) {
            fault.kind = EngineFaultKind::audioOpenFailed;
            return false;
        }
        contextReady = true;
    }

    ma_device_info* playback = nullptr;
    ma_device_info* capture = nullptr;
    ma_uint32 playbackCount = 0;
    ma_uint32 captureCount = 0;
    if (audioBackendCalls.getDevices(&context, &playback, &playbackCount, &capture, &captureCount) != MA_SUCCESS) {
        fault.kind = EngineFaultKind::devicesNotListed;
        return false;
    }

    catalogue.rawCaptureDevices.clear();
    for (ma_uint32 i = 0; i < captureCount; ++i) {
        const char* name = capture[i].name;
        if (!isCableName(name) && !isCableMonitor(name, playback, playbackCount)) {
            catalogue.rawCaptureDevices.push_back(capture[i]);
        }
    }
    catalogue.rawOutputDevices.clear();
    for (ma_uint32 i = 0; i < playbackCount; ++i) {
        if (isCableName(playback[i].name)) catalogue.rawOutputDevices.push_back(playback[i]);
    }
    catalogue.captureDevices = describe(catalogue.rawCaptureDevices);
    catalogue.outputDevices = describe(catalogue.rawOutputDevices);
    return true;
}
