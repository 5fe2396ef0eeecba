/* Makes the RNNoise paths' reference on the build machine, with Debian's library: a minute of noisy
   speech and what Debian's RNNoise makes of it, so that every build's tests (the Windows one under
   Wine too) hold their RNNoise to the same output.
     rnnoise_reference SPEECH OUT_DIR
   SPEECH is 48 kHz mono 32-bit float samples (raw, full scale 1). OUT_DIR gets input.raw (the speech
   at half level with broadband noise and a hum, as a room mic hears it), debian.out (the denoised
   samples, same form) and debian.vad (one 32-bit float voice probability per 480-sample frame). */
#include <rnnoise.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static FILE* openIn(const char* dir, const char* name, const char* mode)
{
    char path[4096];
    if (snprintf(path, sizeof path, "%s/%s", dir, name) >= (int)sizeof path) return NULL;
    return fopen(path, mode);
}

/* The same noise on every build machine: xorshift32, uniform in +-amplitude. */
static float noiseSample(uint32_t* state, float amplitude)
{
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return amplitude * ((float)(x >> 8) / 8388608.0f - 1.0f);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s SPEECH OUT_DIR\n", argv[0]);
        return 2;
    }
    FILE* speech = fopen(argv[1], "rb");
    FILE* input = openIn(argv[2], "input.raw", "wb");
    FILE* out = openIn(argv[2], "debian.out", "wb");
    FILE* vad = openIn(argv[2], "debian.vad", "wb");
    DenoiseState* state = rnnoise_create(NULL);
    const int frameSize = rnnoise_get_frame_size();
    float* frame = malloc(sizeof(float) * (size_t)frameSize);
    if (!speech || !input || !out || !vad || !state || !frame) {
        fprintf(stderr, "rnnoise_reference: can't read %s or write into %s\n", argv[1], argv[2]);
        return 1;
    }
    uint32_t noiseState = 11;
    long n = 0;
    while (fread(frame, sizeof(float), (size_t)frameSize, speech) == (size_t)frameSize) {
        for (int i = 0; i < frameSize; ++i, ++n)
            frame[i] = 0.5f * frame[i] + noiseSample(&noiseState, 0.02f) + 0.01f * (float)sin(0.00785 * (double)n);
        fwrite(frame, sizeof(float), (size_t)frameSize, input);
        /* RNNoise works on 16-bit sample values. */
        for (int i = 0; i < frameSize; ++i) frame[i] *= 32768.0f;
        const float probability = rnnoise_process_frame(state, frame, frame);
        for (int i = 0; i < frameSize; ++i) frame[i] /= 32768.0f;
        fwrite(frame, sizeof(float), (size_t)frameSize, out);
        fwrite(&probability, sizeof(float), 1, vad);
    }
    rnnoise_destroy(state);
    free(frame);
    fclose(speech);
    return fclose(input) == 0 && fclose(out) == 0 && fclose(vad) == 0 ? 0 : 1;
}
