// Recording a session while mixing: every mic's track as the mix read it and the mix itself, on
// the mix's timeline, into a new folder, with session.json beside them to render the tracks again
// (corvane-render). The audio thread only copies into the tap's rings (record_tap.h); a writer
// thread of the recorder's own drains them into growing WAV files (growing_wav.h), rewrites their
// headers every second, and ends the recording itself when the disk fails it. The control runs on
// the main thread.
#pragma once

#include "growing_wav.h"
#include "live_mix.h"
#include "record_tap.h"
#include "sound_options.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a session's files record of its mics and choices.
struct SessionMic {
    std::string name;
    std::string id;
    int32_t boostDb = 0;
    float alignMs = 0.0f;
};

struct SessionInfo {
    std::vector<SessionMic> mics;  // in the mix's order
    SoundOptions sound;
    std::string backendName;
};

enum class RecordingStartFault { none, notMixing, alreadyRecording, noFolder, folderFailed };

// Why the last recording ended.
enum class RecordingEnd { none, asked, mixStopped, diskFull, diskTooSlow, writeFailed };

struct RecordingStatus {
    bool recording = false;  // a session is being written
    double seconds = 0.0;    // of the running (or last) session
    std::filesystem::path folder;  // the running (or last) session's
    RecordingEnd end = RecordingEnd::none;  // the last session's, once it ended
};

// The files of a session, as they are named in its folder.
inline constexpr char kSessionFileName[] = "session.json";
inline constexpr char kMixFileName[] = "Mix.wav";
inline constexpr char kRenderedAgainName[] = "Mix rendered again.wav";
// "Corvane 2025-03-01 14-05-09": colons aren't allowed in Windows' names.
std::string sessionFolderName(std::time_t startTime);
// "2 USB Mic.wav": the mic's number and its device's name, less what a file name can't hold.
std::string trackFileName(size_t micIndex, const std::string& deviceName);

// The ring per stream: 2^18 frames, about 5.5 s of writes the disk may fall behind by.
inline constexpr uint64_t kRecordRingFrames = 1u << 18;

class SessionRecorder {
public:
    SessionRecorder();
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;
    // Ends a session still running; the mix it records must not run any more (mixStopped is the way).
    ~SessionRecorder();

    // Makes `parent`/sessionFolderName(now) (parent is made too), the files and session.json, and
    // hands the mix a tap; the audio thread starts at its next block.
    RecordingStartFault start(LiveMix& mix, const SessionInfo& info, const std::filesystem::path& parent,
                              uint64_t ringFrames = kRecordRingFrames);
    // Asks the audio thread to stop; the writer writes the rest and ends on its own.
    void stop();
    // The mix's devices have stopped (no audio thread runs): the recording ends here, written whole.
    void mixStopped(LiveMix& mix);
    // Joins a writer that has ended.
    RecordingStatus status();

private:
    struct Session;
    std::unique_ptr<Session> session;
    std::filesystem::path lastFolder;
    double lastSeconds = 0.0;
    RecordingEnd lastEnd = RecordingEnd::none;
    void finish();
};
