// The thin miniaudio callbacks of a live mix: they find the device's record (a MicDevice or the
// OutputDevice, live_devices.h) in its user data and hand over to the signal path in dsp/.
#pragma once

#include <miniaudio.h>

#include <cstdint>

void onCaptureData(ma_device* device, void* output, const void* input, ma_uint32 frameCount);
void onPlaybackData(ma_device* device, void* output, const void* input, ma_uint32 frameCount);
void onCaptureNotification(const ma_device_notification* notification);
void onOutputNotification(const ma_device_notification* notification);

// The configuration every device of a mix opens with: 48 kHz mono f32 in 480-frame periods.
ma_device_config mixDeviceConfig(ma_device_type type, const ma_device_id* id, ma_device_data_proc data,
                                 ma_device_notification_proc notification, void* userData);

// Monotonic nanoseconds (a system suspend doesn't count), as the watchdog measures callbacks.
int64_t monotonicNowNs();
