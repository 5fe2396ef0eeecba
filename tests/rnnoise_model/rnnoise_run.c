/* Runs one RNNoise build over a recording: which build is decided at link time.
     rnnoise_run IN OUT VAD
   IN is 48 kHz mono 32-bit float samples (raw, full scale 1); OUT gets the denoised samples in the
   same form, VAD one 32-bit float voice probability per 480-sample frame. */
#include <rnnoise.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s IN OUT VAD\n", argv[0]);
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    FILE* out = fopen(argv[2], "wb");
    FILE* vad = fopen(argv[3], "wb");
    DenoiseState* state = rnnoise_create(NULL);
    const int frameSize = rnnoise_get_frame_size();
    float* frame = malloc(sizeof(float) * (size_t)frameSize);
    if (!in || !out || !vad || !state || !frame) return 1;
    /* RNNoise works on 16-bit sample values. */
    while (fread(frame, sizeof(float), (size_t)frameSize, in) == (size_t)frameSize) {
        for (int i = 0; i < frameSize; ++i) frame[i] *= 32768.0f;
        const float probability = rnnoise_process_frame(state, frame, frame);
        for (int i = 0; i < frameSize; ++i) frame[i] /= 32768.0f;
        fwrite(frame, sizeof(float), (size_t)frameSize, out);
        fwrite(&probability, sizeof(float), 1, vad);
    }
    rnnoise_destroy(state);
    free(frame);
    return fclose(out) == 0 && fclose(vad) == 0 ? 0 : 1;
}
