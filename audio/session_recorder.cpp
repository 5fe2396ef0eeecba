// [SECTION] The session writer: the main thread makes and ends a session, its own thread writes it.
#include "session_recorder.h"

#include "alignment_delay.h"
#include "audio_format.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace {

// The longest the writer sleeps between two drains, far below the time a ring of the default size
// can hold.
constexpr auto kDrainEvery = std::chrono::milliseconds(50);
constexpr auto kHeaderEvery = std::chrono::seconds(1);
// The most frames written to one file before the next file has its turn; it is also the length of
// Session::chunk, so drain() must not peek more than this at once.
constexpr uint64_t kChunkFrames = 16384;

std::string isoTime(std::time_t time)
{
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::localtime(&time));
    return text;
}

// Device names are UTF-8 on every platform; a path made from a plain string would take them in the
// system's code page on Windows.
std::filesystem::path utf8Path(const std::string& name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

std::string sessionFolderName(std::time_t startTime)
{
    char text[64];
    std::strftime(text, sizeof text, "Corvane %Y-%m-%d %H-%M-%S", std::localtime(&startTime));
    return text;
}

std::string trackFileName(size_t micIndex, const std::string& deviceName)
{
    std::string name;
    for (char c : deviceName) {
        // Unsigned, because the bytes of a UTF-8 sequence are 0x80 and up; as negative chars they
        // would pass for control characters and be replaced.
        const auto byte = static_cast<unsigned char>(c);
        const bool unsafe = byte < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
        name += unsafe ? '_' : c;
    }
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    if (name.size() > 100) name.resize(100);
    // The number keeps two mics with the same device name apart. Index 1 with "USB: Mic." gives "2
    // USB_ Mic.wav"; a name with nothing left gives "2.wav".
    return std::to_string(micIndex + 1) + (name.empty() ? "" : " " + name) + ".wav";
}

// [SECTION] The session and its thread

struct SessionRecorder::Session {
    SessionInfo info;
    std::filesystem::path folder;
    std::time_t startTime = 0;
    std::unique_ptr<RecordTap> tap;
    // In the order of info.mics and of the tap's micRings; the three are matched by index
    // throughout.
    std::vector<std::unique_ptr<GrowingWav>> tracks;
    GrowingWav mix;
    std::thread writer;
    // Set by the writer as its last act; status() reads it to know that a join won't wait for the
    // disk.
    std::atomic<bool> ended{false};
    // A RecordingEnd, atomic because both the main thread and the writer may set it through
    // endWith().
    std::atomic<uint32_t> end{static_cast<uint32_t>(RecordingEnd::none)};
    std::mutex wakeLock;
    std::condition_variable wake;
    // Guarded by wakeLock; tells a real wake-up from a spurious one.
    bool wakeNow = false;
    std::vector<float> chunk = std::vector<float>(kChunkFrames);

    void run();
    bool drain();
    void updateHeaders();
    void endWith(RecordingEnd why);
    bool writeSessionFile(bool complete) const;
    nlohmann::json describe(bool complete) const;
    nlohmann::json renderArguments() const;
};

void SessionRecorder::Session::endWith(RecordingEnd why)
{
    uint32_t none = static_cast<uint32_t>(RecordingEnd::none);
    // The exchange succeeds only while the reason is still none, so the first one stays: after
    // stop() has set asked, a later mixStopped() doesn't change it. This also lets run() report an
    // overflow again on each pass.
    end.compare_exchange_strong(none, static_cast<uint32_t>(why), std::memory_order_relaxed);
    askRecordTapToStop(*tap);
}

static RecordingEnd endFor(FileWriteFault fault)
{
    return fault == FileWriteFault::diskFull ? RecordingEnd::diskFull : RecordingEnd::writeFailed;
}

// Writes what every stream holds in common, so the files stay the same length; false on a fault.
bool SessionRecorder::Session::drain()
{
    uint64_t common = tap->mixRing.held();
    // The shortest ring decides. With 20000 frames in the mix ring and 18000 and 19000 in two mic
    // rings, 18000 are written to each file, in rounds of 16384 and 1616, and the rest waits for
    // the next drain.
    for (const auto& ring : tap->micRings) common = std::min(common, ring->held());
    while (common > 0) {
        const uint64_t frames = std::min(common, kChunkFrames);
        // One step past the last track stands for the mix, hence <= here.
        for (size_t i = 0; i <= tracks.size(); ++i) {
            SampleRing& ring = i < tracks.size() ? *tap->micRings[i] : tap->mixRing;
            GrowingWav& file = i < tracks.size() ? *tracks[i] : mix;
            ring.peek(chunk.data(), frames);
            if (const FileWriteFault fault = file.append(chunk.data(), frames); fault != FileWriteFault::none) {
                endWith(endFor(fault));
                return false;
            }
            // Frames leave the ring after the file has taken them; peek() alone leaves them there.
            ring.take(frames);
        }
        common -= frames;
    }
    return true;
}

void SessionRecorder::Session::updateHeaders()
{
    for (auto& track : tracks) track->updateHeader();
    mix.updateHeader();
}

void SessionRecorder::Session::run()
{
    bool writing = true;
    auto lastHeader = std::chrono::steady_clock::now();
    for (;;) {
        // Acquire: once Stopped is seen, every frame the audio thread wrote is in the rings.
        const bool stopped = tap->state.load(std::memory_order_acquire) == static_cast<uint32_t>(RecordState::Stopped);
        // After a fault nothing more is drained, but the loop goes on until the tap is Stopped:
        // the audio thread may still be using the tap, and the session that owns it can be freed
        // once this thread ends.
        if (writing) writing = drain();
        if (tap->overflowed.load(std::memory_order_relaxed)) endWith(RecordingEnd::diskTooSlow);
        // The state was read before the drain above, so that drain had the last frames in reach.
        // Reading it after the drain could end the loop with frames still in the rings.
        if (stopped) break;
        if (std::chrono::steady_clock::now() - lastHeader >= kHeaderEvery) {
            updateHeaders();
            lastHeader = std::chrono::steady_clock::now();
        }
        std::unique_lock lock(wakeLock);
        // The flag is checked before sleeping too, so a stop() that comes while the writer is
        // draining isn't missed.
        wake.wait_for(lock, kDrainEvery, [&] { return wakeNow; });
        wakeNow = false;
    }
    updateHeaders();
    for (auto& track : tracks) track->close();
    mix.close();
    // If this write fails, the session.json that start() wrote stays in place, with "complete"
    // false.
    writeSessionFile(true);
    // Must stay last: once this is seen, the main thread may join and free the session. Release
    // makes the work above visible to status().
    ended.store(true, std::memory_order_release);
}

// [SECTION] session.json

nlohmann::json SessionRecorder::Session::describe(bool complete) const
{
    // Runs on the main thread for start(), before the writer exists, and on the writer at the end.
    // Both need the tap and the tracks to be made already.
    nlohmann::json mics = nlohmann::json::array();
    for (size_t i = 0; i < info.mics.size(); ++i) {
        const SessionMic& mic = info.mics[i];
        // Lost and dropped frames are how far the mic's counters moved during the session: 130 at
        // the start and 142 at the end give 12. The first write has no end counts yet and says 0.
        // recorderDroppedFrames is one count for the whole tap, repeated for each mic.
        mics.push_back({{"number", i + 1},
                        {"name", mic.name},
                        {"id", mic.id},
                        {"boostDb", mic.boostDb},
                        {"alignMs", mic.alignMs},
                        {"track", tracks[i] ? trackFileName(i, mic.name) : ""},
                        {"lostFrames", complete ? tap->lostAtEnd[i] - tap->lostAtStart[i] : 0},
                        {"droppedFrames", complete ? tap->droppedAtEnd[i] - tap->droppedAtStart[i] : 0},
                        {"recorderDroppedFrames", tap->droppedFrames.load(std::memory_order_relaxed)}});
    }
    const uint64_t frames = mix.frames();
    nlohmann::json session = {
        {"program", "Corvane"},
        {"started", isoTime(startTime)},
        {"backend", info.backendName},
        {"sampleRate", kSampleRate},
        {"format", "mono 32-bit float WAV (RF64 past 4 GiB)"},
        {"complete", complete},
        {"frames", frames},
        {"seconds", static_cast<double>(frames) / kSampleRate},
        {"mix", kMixFileName},
        {"mics", mics},
        {"options",
         {{"noiseRemoval", info.sound.noiseRemoval},
          {"mixNoiseRemoval", info.sound.mixNoiseRemoval},
          {"balanceVoices", info.sound.balanceVoices},
          {"evenLoudness", info.sound.evenLoudness},
          {"loudnessTargetDb", info.sound.loudnessTargetDb}}},
    };
    nlohmann::json losses = nlohmann::json::array();
    // Acquire keeps the reads of the entries below from moving ahead of the read of their count.
    const uint32_t lossCount = tap->lossCount.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < lossCount; ++i) {
        const RecordedLoss& loss = tap->losses[i];
        // Counted from 1, to match "number" above and the start of the track's file name.
        losses.push_back({{"mic", loss.mic + 1},
                          {"atSeconds", static_cast<double>(loss.atFrame) / kSampleRate},
                          {"frames", loss.frames}});
    }
    session["losses"] = losses;
    session["lossesNotListed"] = tap->lossesNotListed.load(std::memory_order_relaxed);
    const uint32_t why = end.load(std::memory_order_relaxed);
    // Being asked to stop and the mix stopping are ordinary ends; a full disk, a slow disk or a
    // failed write adds the time at which the files break off.
    if (why != static_cast<uint32_t>(RecordingEnd::none) && why != static_cast<uint32_t>(RecordingEnd::asked) &&
        why != static_cast<uint32_t>(RecordingEnd::mixStopped)) {
        session["endedEarlyAtSeconds"] = static_cast<double>(frames) / kSampleRate;
    }
    const nlohmann::json arguments = renderArguments();
    std::string line;
    for (const auto& argument : arguments) {
        const std::string text = argument.get<std::string>();
        const bool plain = text.find_first_of(" '\"\\$`!*?&;|<>()") == std::string::npos;
        if (!line.empty()) line += ' ';
        if (plain) {
            line += text;
        } else {
            line += '\'';
            // A single-quoted shell string can't hold a single quote, so each one closes the
            // string, adds an escaped quote and opens it again: 1 DJ's Mic.wav becomes '1 DJ'\''s
            // Mic.wav'.
            for (char c : text) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
            line += '\'';
        }
    }
    session["renderArguments"] = arguments;
    session["render"] = line;
    return session;
}

// The tracks already carry each mic's boost and delay, so they render again with both at 0 and
// every other choice as it was.
nlohmann::json SessionRecorder::Session::renderArguments() const
{
    std::string zeros;
    // One zero per mic: three mics give "0,0,0".
    for (size_t i = 0; i < info.mics.size(); ++i) zeros += i == 0 ? "0" : ",0";
    nlohmann::json arguments = {"corvane-render", "--boost", zeros, "--align", zeros};
    if (!info.sound.noiseRemoval) arguments.push_back("--no-noise-removal");
    if (!info.sound.mixNoiseRemoval) arguments.push_back("--no-mix-noise-removal");
    if (!info.sound.balanceVoices) arguments.push_back("--no-balance");
    if (!info.sound.evenLoudness) arguments.push_back("--no-even-loudness");
    arguments.push_back("--target");
    arguments.push_back(std::to_string(info.sound.loudnessTargetDb));
    // The same function named the files in start(), so the names match. They carry no folder, so
    // the command has to run inside the session's folder, and they begin with a digit, so none can
    // look like an option.
    for (size_t i = 0; i < info.mics.size(); ++i) arguments.push_back(trackFileName(i, info.mics[i].name));
    arguments.push_back("-o");
    arguments.push_back(kRenderedAgainName);
    return arguments;
}

// Written beside and renamed over, so a disk that fills keeps the last whole one.
bool SessionRecorder::Session::writeSessionFile(bool complete) const
{
    const std::filesystem::path path = folder / kSessionFileName;
    std::filesystem::path part = path;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        // A name that isn't valid UTF-8 is written with replacement characters rather than not at all.
        out << describe(complete).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        // Flushed before the test, so that a disk without room for the buffered text shows up in
        // the stream's state.
        out.flush();
        if (!out) {
            // Closed first, because Windows doesn't normally remove a file that is still open.
            out.close();
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(part, path, error);
    return !error;
}

// [SECTION] The control

static RecordingStartFault makeFolder(const std::filesystem::path& parent, std::time_t now, std::filesystem::path& folder)
{
    if (parent.empty()) return RecordingStartFault::noFolder;
    std::error_code error;
    // A failure here isn't tested at once: create_directory below then fails too and reports it.
    std::filesystem::create_directories(parent, error);
    const std::string name = sessionFolderName(now);
    // Two sessions within a second: the second one's folder is numbered.
    for (int n = 1; n < 100; ++n) {
        folder = parent / (n == 1 ? name : name + " (" + std::to_string(n) + ")");
        // False without an error means the folder exists already, so the next number is tried: the
        // name itself, then "name (2)", up to "name (99)".
        if (std::filesystem::create_directory(folder, error)) return RecordingStartFault::none;
        if (error) return RecordingStartFault::folderFailed;
    }
    return RecordingStartFault::folderFailed;
}

RecordingStartFault SessionRecorder::start(LiveMix& mix, const SessionInfo& info, const std::filesystem::path& parent,
                                           uint64_t ringFrames)
{
    // Joins a session whose writer has ended by itself, which would otherwise still count as
    // alreadyRecording.
    status();
    if (session != nullptr) return RecordingStartFault::alreadyRecording;
    if (mix.channels.empty() || info.mics.size() != mix.channels.size()) return RecordingStartFault::notMixing;
    // Kept local until everything has worked: an early return closes the files and leaves the
    // recorder without a session, though what was made on disk stays there.
    auto made = std::make_unique<Session>();
    made->info = info;
    made->startTime = std::time(nullptr);
    if (const RecordingStartFault fault = makeFolder(parent, made->startTime, made->folder); fault != RecordingStartFault::none)
        return fault;
    made->tap = makeRecordTap(info.mics.size(), ringFrames);
    for (size_t i = 0; i < info.mics.size(); ++i) {
        made->tracks.push_back(std::make_unique<GrowingWav>());
        if (made->tracks.back()->create(made->folder / utf8Path(trackFileName(i, info.mics[i].name))) != FileWriteFault::none)
            return RecordingStartFault::folderFailed;
    }
    if (made->mix.create(made->folder / kMixFileName) != FileWriteFault::none) return RecordingStartFault::folderFailed;
    // Written before any audio, so a crash leaves a session.json that says the recording isn't
    // complete.
    if (!made->writeSessionFile(false)) return RecordingStartFault::folderFailed;
    // The tap is handed over before the thread starts, so a mix that stops at once still ends it.
    armRecordTap(mix, *made->tap);
    // The thread gets the plain pointer, which stays valid when `made` is moved into `session`:
    // the Session itself doesn't move.
    Session* running = made.get();
    made->writer = std::thread([running] { running->run(); });
    lastFolder = made->folder;
    lastEnd = RecordingEnd::none;
    session = std::move(made);
    return RecordingStartFault::none;
}

// Returns without waiting. The session counts as recording until its writer has ended and status()
// has joined it.
void SessionRecorder::stop()
{
    if (session == nullptr) return;
    session->endWith(RecordingEnd::asked);
    {
        std::lock_guard lock(session->wakeLock);
        session->wakeNow = true;
    }
    session->wake.notify_one();
}

void SessionRecorder::mixStopped(LiveMix& mix)
{
    if (session == nullptr) return;
    session->endWith(RecordingEnd::mixStopped);
    // finish() below waits for the writer, which leaves its loop once the tap is Stopped, so the
    // tap has to be let go of first.
    letGoOfRecordTap(mix, *session->tap);
    {
        std::lock_guard lock(session->wakeLock);
        session->wakeNow = true;
    }
    session->wake.notify_one();
    finish();
}

void SessionRecorder::finish()
{
    // Joined before the session is freed: destroying a std::thread that is still joinable ends the
    // program. After the join the fields below can be read without a race.
    if (session->writer.joinable()) session->writer.join();
    lastSeconds = static_cast<double>(session->mix.frames()) / kSampleRate;
    lastEnd = static_cast<RecordingEnd>(session->end.load(std::memory_order_relaxed));
    session.reset();
}

RecordingStatus SessionRecorder::status()
{
    if (session != nullptr && session->ended.load(std::memory_order_acquire)) finish();
    RecordingStatus status;
    status.folder = lastFolder;
    if (session != nullptr) {
        status.recording = true;
        // Counts what the audio thread has recorded, which may be ahead of the files; after the
        // end, lastSeconds counts the frames in the mix file.
        status.seconds = static_cast<double>(session->tap->recordedFrames.load(std::memory_order_relaxed)) / kSampleRate;
    } else {
        status.seconds = lastSeconds;
        status.end = lastEnd;
    }
    return status;
}

SessionRecorder::SessionRecorder() = default;

SessionRecorder::~SessionRecorder()
{
    if (session == nullptr) return;
    // The engine ends a session when its mix stops; a recorder dropped before that has no mix left
    // to wait for.
    session->endWith(RecordingEnd::mixStopped);
    // No audio thread is left to set this, and without it run() would never leave its loop and the
    // join in finish() would hang. The writer notices at its next wake-up, within about 50 ms
    // unless the disk holds it up.
    session->tap->state.store(static_cast<uint32_t>(RecordState::Stopped), std::memory_order_release);
    finish();
}
