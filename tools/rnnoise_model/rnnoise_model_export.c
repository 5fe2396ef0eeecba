/* Writes RNNoise's default model as the C source and header that RNNoise's own sources expect
   (rnnoise_data.c and rnnoise_data.h), taken from the weight list that Debian's librnnoise carries.
   The upstream sources ship without the trained weights; the Windows build compiles them with these.

     rnnoise_model_export <output folder>

   The layout follows RNNoise's C export: one array per weight with its WEIGHTS_<name> macros, the
   list `rnnoise_arrays`, the `RNNoise` struct of linear layers, their size macros and
   `init_rnnoise`. Layer sizes follow from the array sizes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The library's own record of one weight array (nnet.h); its header isn't installed. */
typedef struct {
    const char* name;
    int type;
    int size;
    const void* data;
} WeightArray;

extern const WeightArray rnnoise_arrays[];

enum { kTypeFloat = 0, kTypeInt = 1, kTypeInt8 = 3 };
enum { kMaxLayers = 32, kNameLength = 64 };
/* Both convolutions look at three frames: the model's definition, not visible in the arrays. */
enum { kConvKernel = 3 };

/* The array kinds linear_init takes, in its argument order. */
enum Part { kBias, kSubias, kInt8, kFloat, kIdx, kDiag, kScale, kPartCount };
static const char* const kSuffixes[kPartCount] = {
    "_bias", "_subias", "_weights_int8", "_weights_float", "_weights_idx", "_weights_diag", "_scale"};

typedef struct {
    char name[kNameLength];
    const WeightArray* parts[kPartCount];
    int inputs;
    int outputs;
} Layer;

static Layer layers[kMaxLayers];
static int layerCount;

static void fail(const char* what, const char* name)
{
    fprintf(stderr, "rnnoise_model_export: %s%s%s\n", what, name ? ": " : "", name ? name : "");
    exit(1);
}

static int elementSize(int type)
{
    switch (type) {
    case kTypeFloat: return (int)sizeof(float);
    case kTypeInt: return (int)sizeof(int);
    case kTypeInt8: return 1;
    default: fail("unknown weight type", NULL); return 0;
    }
}

static int count(const WeightArray* array) { return array ? array->size / elementSize(array->type) : 0; }

static int endsWith(const char* text, const char* suffix)
{
    size_t t = strlen(text), s = strlen(suffix);
    return t > s && strcmp(text + t - s, suffix) == 0;
}

static Layer* layerNamed(const char* name, size_t length)
{
    for (int i = 0; i < layerCount; ++i)
        if (strlen(layers[i].name) == length && strncmp(layers[i].name, name, length) == 0) return &layers[i];
    if (layerCount == kMaxLayers || length >= kNameLength) fail("too many layers or too long a name", name);
    Layer* layer = &layers[layerCount++];
    memcpy(layer->name, name, length);
    layer->name[length] = '\0';
    return layer;
}

/* Groups the arrays by layer, keeping the order in which layers first appear. */
static void collectLayers(void)
{
    for (const WeightArray* a = rnnoise_arrays; a->name != NULL; ++a) {
        int part = 0;
        while (part < kPartCount && !endsWith(a->name, kSuffixes[part])) ++part;
        /* "_bias" also ends "_subias": the longer suffix wins. */
        if (part == kBias && endsWith(a->name, kSuffixes[kSubias])) part = kSubias;
        if (part == kPartCount) fail("array of no known kind", a->name);
        Layer* layer = layerNamed(a->name, strlen(a->name) - strlen(kSuffixes[part]));
        if (layer->parts[part]) fail("array listed twice", a->name);
        layer->parts[part] = a;
    }
    if (layerCount == 0) fail("the weight list is empty", NULL);
}

/* Outputs from the bias; inputs from the dense weights, the recurrent diagonal (a GRU's recurrent
   matrix is N x 3N) or the highest input row that the sparse index names. */
static void sizeLayers(void)
{
    for (int i = 0; i < layerCount; ++i) {
        Layer* l = &layers[i];
        if (!l->parts[kBias]) fail("layer without bias", l->name);
        l->outputs = count(l->parts[kBias]);
        if (l->parts[kDiag]) {
            l->inputs = count(l->parts[kDiag]) / 3;
        } else if (l->parts[kIdx]) {
            const int* idx = (const int*)l->parts[kIdx]->data;
            int n = count(l->parts[kIdx]), highest = -1;
            for (int k = 0; k < n;) {
                int blocks = idx[k++];
                for (int b = 0; b < blocks && k < n; ++b, ++k)
                    if (idx[k] > highest) highest = idx[k];
            }
            l->inputs = highest + 4;
        } else {
            const WeightArray* dense = l->parts[kInt8] ? l->parts[kInt8] : l->parts[kFloat];
            if (!dense || count(dense) % l->outputs != 0) fail("weights don't fit the bias", l->name);
            l->inputs = count(dense) / l->outputs;
        }
        if (l->inputs <= 0) fail("no input size", l->name);
    }
}

static FILE* openOutput(const char* folder, const char* file)
{
    char path[4096];
    if (snprintf(path, sizeof path, "%s/%s", folder, file) >= (int)sizeof path) fail("path too long", folder);
    FILE* f = fopen(path, "w");
    if (!f) fail("can't write", path);
    return f;
}

static void closeOutput(FILE* f)
{
    if (ferror(f) || fclose(f) != 0) fail("write failed", NULL);
}

static void upper(const char* name, char* out)
{
    size_t i = 0;
    for (; name[i] && i + 1 < kNameLength; ++i) out[i] = (name[i] >= 'a' && name[i] <= 'z') ? (char)(name[i] - 32) : name[i];
    out[i] = '\0';
}

static const Layer* findLayer(const char* name)
{
    for (int i = 0; i < layerCount; ++i)
        if (strcmp(layers[i].name, name) == 0) return &layers[i];
    return NULL;
}

/* The size macros rnn.c and denoise.c use. A GRU shows as its two linear layers "<gru>_input" and
   "<gru>_recurrent"; a convolution's input channels are its inputs over the kernel length. */
static void writeSizeMacros(FILE* h)
{
    for (int i = 0; i < layerCount; ++i) {
        const Layer* l = &layers[i];
        char name[kNameLength];
        upper(l->name, name);
        if (endsWith(l->name, "_recurrent")) continue;
        if (endsWith(l->name, "_input")) {
            name[strlen(name) - strlen("_input")] = '\0';
            fprintf(h, "\n#define %s_OUT_SIZE %d\n", name, l->outputs / 3);
            fprintf(h, "\n#define %s_STATE_SIZE %d\n", name, l->outputs / 3);
        } else if (strncmp(l->name, "conv", 4) == 0) {
            if (l->inputs % kConvKernel != 0) fail("convolution inputs don't fit its kernel", l->name);
            int channels = l->inputs / kConvKernel;
            fprintf(h, "\n#define %s_OUT_SIZE %d\n", name, l->outputs);
            fprintf(h, "\n#define %s_IN_SIZE %d\n", name, channels);
            fprintf(h, "\n#define %s_STATE_SIZE (%d * (%d))\n", name, channels, kConvKernel - 1);
            fprintf(h, "\n#define %s_DELAY %d\n", name, (kConvKernel - 1) / 2);
        } else {
            fprintf(h, "\n#define %s_OUT_SIZE %d\n", name, l->outputs);
        }
    }
}

static void writeHeader(const char* folder)
{
    FILE* h = openOutput(folder, "rnnoise_data.h");
    fprintf(h, "/* Generated from Debian's librnnoise model by rnnoise_model_export; do not edit. */\n\n"
               "#ifndef RNNOISE_DATA_H\n#define RNNOISE_DATA_H\n\n#include \"nnet.h\"\n\n");
    writeSizeMacros(h);
    fprintf(h, "\ntypedef struct {");
    for (int i = 0; i < layerCount; ++i) fprintf(h, "\n    LinearLayer %s;", layers[i].name);
    fprintf(h, "\n} RNNoise;\n\nint init_rnnoise(RNNoise *model, const WeightArray *arrays);\n"
               "\n#endif /* RNNOISE_DATA_H */\n");
    closeOutput(h);
}

static void writeArray(FILE* c, const WeightArray* a)
{
    static const char* const cTypes[] = {"float", "int", "", "opus_int8"};
    static const char* const typeNames[] = {"float", "int", "", "int8"};
    int n = count(a);
    fprintf(c, "\n#ifndef USE_WEIGHTS_FILE\n\n#define WEIGHTS_%s_DEFINED\n#define WEIGHTS_%s_TYPE WEIGHT_TYPE_%s\n",
            a->name, a->name, typeNames[a->type]);
    fprintf(c, "static const %s %s[%d] = {\n    ", cTypes[a->type], a->name, n);
    for (int i = 0; i < n; ++i) {
        /* Nine significant digits bring every float back exactly. */
        if (a->type == kTypeFloat) fprintf(c, "%.9g", (double)((const float*)a->data)[i]);
        else if (a->type == kTypeInt) fprintf(c, "%d", ((const int*)a->data)[i]);
        else fprintf(c, "%d", ((const signed char*)a->data)[i]);
        if (i == n - 1) break;
        fputs(i % 8 == 7 ? ",\n    " : ", ", c);
    }
    fprintf(c, "\n};\n\n\n#endif /* USE_WEIGHTS_FILE */\n");
}

static void writeInitCall(FILE* c, const Layer* l)
{
    fprintf(c, "    if (linear_init(&model->%s, arrays", l->name);
    for (int p = 0; p < kPartCount; ++p) {
        /* Quantised layers name their float weights too; linear_init accepts them missing. */
        int named = l->parts[p] != NULL || (p == kFloat && l->parts[kInt8] != NULL);
        if (named) fprintf(c, ", \"%s%s\"", l->name, kSuffixes[p]);
        else fputs(", NULL", c);
    }
    fprintf(c, ", %d, %d)) return 1;\n", l->inputs, l->outputs);
}

static void writeSource(const char* folder)
{
    FILE* c = openOutput(folder, "rnnoise_data.c");
    fprintf(c, "/* Generated from Debian's librnnoise model by rnnoise_model_export; do not edit. */\n\n"
               "#ifdef HAVE_CONFIG_H\n#include \"config.h\"\n#endif\n\n#include \"rnnoise_data.h\"\n\n");
    for (const WeightArray* a = rnnoise_arrays; a->name != NULL; ++a) writeArray(c, a);
    fprintf(c, "\n#ifndef USE_WEIGHTS_FILE\nconst WeightArray rnnoise_arrays[] = {\n");
    for (const WeightArray* a = rnnoise_arrays; a->name != NULL; ++a)
        fprintf(c, "#ifdef WEIGHTS_%s_DEFINED\n    {\"%s\",  WEIGHTS_%s_TYPE, sizeof(%s), %s},\n#endif\n", a->name,
                a->name, a->name, a->name, a->name);
    fprintf(c, "    {NULL, 0, 0, NULL}\n};\n#endif /* USE_WEIGHTS_FILE */\n");
    fprintf(c, "\n#ifndef DUMP_BINARY_WEIGHTS\nint init_rnnoise(RNNoise *model, const WeightArray *arrays) {\n");
    for (int i = 0; i < layerCount; ++i) writeInitCall(c, &layers[i]);
    fprintf(c, "    return 0;\n}\n#endif /* DUMP_BINARY_WEIGHTS */\n");
    closeOutput(c);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    collectLayers();
    sizeLayers();
    if (!findLayer("conv1") || !findLayer("vad_dense")) fail("not RNNoise's model", NULL);
    writeHeader(argv[1]);
    writeSource(argv[1]);
    return 0;
}
