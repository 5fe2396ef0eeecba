#include "room_analysis.h"

#include "fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <limits>
#include <utility>

namespace {

constexpr double kRate = 48000.0;
using Spectrum = std::vector<std::complex<double>>;

size_t powerOfTwoAtLeast(size_t n)
{
    size_t size = 1;
    while (size < n) size <<= 1;
    return size;
}

Spectrum spectrumOf(const float* samples, size_t count, size_t size)
{
    Spectrum values(size);
    for (size_t i = 0; i < count && i < size; ++i) values[i] = samples[i];
    fftInPlace(values, false);
    return values;
}

double sumOfSquares(const float* samples, size_t count)
{
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum += double(samples[i]) * double(samples[i]);
    return sum;
}

// One biquad of the K-weighting, direct form I.
void biquad(std::vector<double>& x, const double b[3], const double a[2])
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (double& v : x) {
        const double y = b[0] * v + b[1] * x1 + b[2] * x2 - a[0] * y1 - a[1] * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = y;
    }
}

}  // namespace

std::vector<Turn> readTurns(const std::string& roomDir)
{
    std::vector<Turn> turns;
    std::ifstream file(roomDir + "/turns.tsv");
    Turn turn;
    while (file >> turn.talker >> turn.startSeconds >> turn.endSeconds) turns.push_back(turn);
    return turns;
}

long bestLag(const std::vector<float>& recording, const std::vector<float>& source, long maxLag)
{
    const size_t size = powerOfTwoAtLeast(recording.size() + source.size());
    Spectrum product = spectrumOf(recording.data(), recording.size(), size);
    const Spectrum s = spectrumOf(source.data(), source.size(), size);
    for (size_t i = 0; i < size; ++i) product[i] *= std::conj(s[i]);
    fftInPlace(product, true);
    long best = 0;
    double bestValue = -std::numeric_limits<double>::infinity();
    for (long lag = 0; lag <= maxLag && size_t(lag) < size; ++lag) {
        if (product[size_t(lag)].real() > bestValue) {
            bestValue = product[size_t(lag)].real();
            best = lag;
        }
    }
    return best;
}

long bestLagNear(const std::vector<float>& recording, const std::vector<float>& source, long lag, size_t begin,
                 size_t end, long search)
{
    const long from = std::max(0L, long(begin) + lag - search);
    const long to = std::min(long(recording.size()), long(end) + lag + search);
    if (to <= from) return lag;
    const std::vector<float> window(recording.begin() + from, recording.begin() + to);
    const std::vector<float> voice(source.begin() + long(begin), source.begin() + long(end));
    // Only shifts within the search: past it the voice overlaps the window's end in part, and a
    // partial overlap can still match best.
    const long widest = long(begin) + lag + search - from;
    return from - long(begin) + bestLag(window, voice, std::max(0L, widest));
}

namespace {

using DelayTrack = std::vector<std::pair<double, double>>;  // position, delay in samples

// The first point of `track` at or after `at`.
DelayTrack::const_iterator pointFrom(const DelayTrack& track, double at)
{
    return std::lower_bound(track.begin(), track.end(), std::pair{at, -1e300});
}

// The delay at `at` along a track, linear in between its points, flat past its ends.
double delayAt(const DelayTrack& track, double at)
{
    const auto next = pointFrom(track, at);
    if (next == track.begin()) return next->second;
    if (next == track.end()) return track.back().second;
    const auto previous = std::prev(next);
    const double t = (at - previous->first) / (next->first - previous->first);
    return previous->second + t * (next->second - previous->second);
}

}  // namespace

std::vector<float> followDelay(const std::vector<float>& recording, const std::vector<float>& source, long lag,
                               size_t begin, size_t end, std::vector<size_t>* jumps, long* moved)
{
    const double phrasePower = sumOfSquares(source.data() + begin, end - begin) / double(end - begin);
    const auto loud = [&](size_t from, size_t to) {
        return sumOfSquares(source.data() + from, to - from) / double(to - from) >= 0.25 * phrasePower;
    };
    // A voice matches itself one pitch period (2.5 ms and more) off nearly as well as in place over a
    // short window, and the other mics carry it 4 to 9 ms later; at a change of talker the mix may
    // still favour another mic's path for a moment. So the delay is first followed in 1 s windows,
    // long enough for the pitch to change, each found within 2 ms of the phrase's own `lag` (found
    // over the whole phrase) or of the window before, whichever matches better: the mix's rate
    // correction moves it 1.25 ms at most in the 0.25 s between windows. Then each 100 ms window
    // finds it within 1 ms of that track, of the points on either side where it jumped, or of the
    // window before; the recording is followed only near those windows.
    DelayTrack coarse, fine;  // by window centre
    const size_t longHalf = std::min(size_t(0.5 * kRate), (end - begin) / 2);
    for (size_t centre = begin + longHalf; centre + longHalf <= end; centre += size_t(0.25 * kRate)) {
        const size_t from = centre - longHalf, to = centre + longHalf;
        if (!loud(from, to)) continue;
        const long last = coarse.empty() ? lag : long(coarse.back().second);
        long found = 0;
        double correlation = -1.0;
        for (const long near : {last, lag}) {
            const long candidate = bestLagNear(recording, source, near, from, to, long(0.002 * kRate));
            const double candidateCorrelation = correlationAt(recording, source, candidate, from, to);
            if (candidateCorrelation > correlation) {
                found = candidate;
                correlation = candidateCorrelation;
            }
        }
        if (correlation < 0.5 && !coarse.empty()) {
            // Lost: the delay jumped, as it does when the sound server falls behind and plays a few
            // milliseconds of silence into a stream, or skips some. Only a clear match further off
            // counts, not one of the other mics' paths.
            found = bestLagNear(recording, source, last, from, to, long(0.030 * kRate));
            correlation = correlationNear(recording, source, found, from, to);
            if (correlation < 0.7) continue;
        }
        if (correlation >= 0.5) coarse.emplace_back(double(centre), double(found));
    }
    if (coarse.empty()) coarse.emplace_back(double(begin), double(lag));
    if (moved != nullptr) {
        const auto [lowest, highest] = std::minmax_element(coarse.begin(), coarse.end(),
                                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        *moved = std::lround(highest->second - lowest->second);
    }
    const size_t half = size_t(0.050 * kRate);
    for (size_t centre = begin + half; centre + half <= end; centre += half) {
        const size_t from = centre - half, to = centre + half;
        if (!loud(from, to)) continue;
        const auto next = pointFrom(coarse, double(centre));
        const double nears[] = {delayAt(coarse, double(centre)), (next == coarse.begin() ? next : std::prev(next))->second,
                                (next == coarse.end() ? std::prev(next) : next)->second,
                                fine.empty() ? delayAt(coarse, double(centre)) : fine.back().second};
        long best = 0;
        double bestCorrelation = 0.0;
        for (const double near : nears) {
            const long found = bestLagNear(recording, source, std::lround(near), from, to, long(0.001 * kRate));
            const double correlation = correlationAt(recording, source, found, from, to);
            if (correlation > bestCorrelation) {
                best = found;
                bestCorrelation = correlation;
            }
        }
        if (bestCorrelation >= 0.5) fine.emplace_back(double(centre), double(best));
    }
    if (jumps != nullptr) {
        jumps->clear();
        // One window off on its own is a wrong match, not a jump: the next one must stay off too.
        const auto apart = [&](size_t a, size_t b) { return std::fabs(fine[a].second - fine[b].second) > 0.001 * kRate; };
        for (size_t k = 1; k < fine.size(); ++k) {
            if (apart(k, k - 1) && (k + 1 == fine.size() || apart(k + 1, k - 1)))
                jumps->push_back(size_t((fine[k].first + fine[k - 1].first) / 2.0));
        }
    }
    // Only where a window found it: past a jump that no window could follow, the delay is unknown.
    std::vector<float> followed(source.size(), 0.0f);
    const double reach = 1.5 * double(half);
    for (size_t n = begin; n < end && !fine.empty(); ++n) {
        const auto next = pointFrom(fine, double(n));
        const bool afterFound = next != fine.begin() && double(n) - std::prev(next)->first <= reach;
        const bool beforeFound = next != fine.end() && next->first - double(n) <= reach;
        if (!afterFound && !beforeFound) continue;
        const double at = double(n) + delayAt(fine, double(n));
        if (at < 0.0 || at + 1.0 >= double(recording.size())) continue;
        const auto i = size_t(at);
        const double f = at - double(i);
        followed[n] = float((1.0 - f) * double(recording[i]) + f * double(recording[i + 1]));
    }
    return followed;
}

double correlationAt(const std::vector<float>& recording, const std::vector<float>& source, long lag, size_t begin,
                     size_t end)
{
    if (long(begin) + lag < 0 || long(end) + lag > long(recording.size())) return 0.0;
    const float* r = recording.data() + long(begin) + lag;
    double dot = 0.0;
    for (size_t i = 0; i < end - begin; ++i) dot += double(r[i]) * double(source[begin + i]);
    const double energy = sumOfSquares(r, end - begin) * sumOfSquares(source.data() + begin, end - begin);
    return energy > 0.0 ? dot / std::sqrt(energy) : 0.0;
}

double correlationNear(const std::vector<float>& recording, const std::vector<float>& source, long lag,
                       size_t begin, size_t end)
{
    const long span = long(0.002 * kRate);
    double best = 0.0;
    for (long shift = lag - span; shift <= lag + span; ++shift)
        best = std::max(best, correlationAt(recording, source, shift, begin, end));
    return best;
}

VoicePaths voicePaths(const std::vector<float>& recording, const std::vector<float>& source, long lag, size_t begin,
                      size_t end)
{
    // The recording's window starts 40 ms early so taps on both sides of `lag` fit in.
    const long margin = long(0.040 * kRate);
    const size_t length = end - begin;
    const size_t size = powerOfTwoAtLeast(length + size_t(2 * margin));
    const long from = long(begin) + lag - margin;
    if (from < 0 || size_t(from) + length + size_t(2 * margin) > recording.size()) return {};
    const Spectrum r = spectrumOf(recording.data() + from, length + size_t(2 * margin), size);
    const Spectrum s = spectrumOf(source.data() + begin, length, size);
    double meanPower = 0.0;
    for (const auto& v : s) meanPower += std::norm(v);
    meanPower /= double(size);
    // Regularised so the bands the voice lacks don't blow up.
    Spectrum h(size);
    for (size_t i = 0; i < size; ++i) h[i] = r[i] * std::conj(s[i]) / (std::norm(s[i]) + 0.01 * meanPower);
    fftInPlace(h, true);
    const long window = long(0.030 * kRate), half = long(0.0005 * kRate);
    long peak = margin;
    double total = 0.0;
    for (long t = margin - window; t <= margin + window; ++t) {
        total += std::norm(h[size_t(t)]);
        if (std::norm(h[size_t(t)]) > std::norm(h[size_t(peak)])) peak = t;
    }
    double main = 0.0;
    for (long t = peak - half; t <= peak + half; ++t) main += std::norm(h[size_t(t)]);
    return {double(peak - margin) * 1000.0 / kRate, total > 0.0 ? main / total : 0.0};
}

double integratedLoudness(const float* samples, size_t count)
{
    static const double shelfB[3] = {1.53512485958697, -2.69169618940638, 1.19839281085285};
    static const double shelfA[2] = {-1.69065929318241, 0.73248077421585};
    static const double highPassB[3] = {1.0, -2.0, 1.0};
    static const double highPassA[2] = {-1.99004745483398, 0.99007225036621};
    std::vector<double> x(samples, samples + count);
    biquad(x, shelfB, shelfA);
    biquad(x, highPassB, highPassA);
    // 400 ms blocks every 100 ms; an absolute gate at -70 LUFS, then a relative one 10 LU down.
    const size_t block = 19200, hop = 4800;
    std::vector<double> powers;
    for (size_t i = 0; i + block <= x.size(); i += hop) {
        double sum = 0.0;
        for (size_t j = i; j < i + block; ++j) sum += x[j] * x[j];
        powers.push_back(sum / double(block));
    }
    const auto loudness = [](double power) { return -0.691 + 10.0 * std::log10(power); };
    const auto gatedMean = [&](double gate) {
        double sum = 0.0;
        size_t n = 0;
        for (double p : powers) {
            if (p > 0.0 && loudness(p) > gate) {
                sum += p;
                ++n;
            }
        }
        return n > 0 ? sum / double(n) : 0.0;
    };
    const double absolute = gatedMean(-70.0);
    if (absolute <= 0.0) return -std::numeric_limits<double>::infinity();
    return loudness(gatedMean(loudness(absolute) - 10.0));
}

size_t longestSilence(const std::vector<float>& samples, size_t begin, size_t end)
{
    size_t longest = 0, run = 0;
    for (size_t i = begin; i < end && i < samples.size(); ++i) {
        run = samples[i] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}
