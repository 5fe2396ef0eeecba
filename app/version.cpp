#include "version.h"

#include "app_texts.h"
#include "rnnoise_path.h"

void printVersion(std::FILE* out)
{
    std::fprintf(out, "Corvane %s\n", CORVANE_VERSION);
    std::fprintf(out, "%s%s%s\n", texts::kNoiseRemovalPathBefore, rnnoisePathName(rnnoisePath()),
                 texts::kNoiseRemovalPathAfter);
}
