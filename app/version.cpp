/*
 * Writes version and usage text to the stream the caller passes in.
 */
#include "version.h"

#include "app_texts.h"
#include "corvane_version.h"
#include "rnnoise_path.h"

void printVersion(std::FILE* out, const char* program)
{
    std::fprintf(out, "%s %s\n", program, CORVANE_VERSION);
    std::fprintf(out, "%s%s%s\n", texts::kNoiseRemovalPathBefore, rnnoisePathName(rnnoisePath()),
                 texts::kNoiseRemovalPathAfter);
}

void printHelp(std::FILE* out)
{
    std::fprintf(out, "Corvane %s\n", CORVANE_VERSION);
    // Printed without formatting, so a percent sign in the usage stays literal.
    std::fputs(texts::kUsage, out);
}
