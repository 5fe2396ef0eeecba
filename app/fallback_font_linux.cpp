// The best installed font for a character, as fontconfig sees it.
#include "fallback_font.h"

#include <fontconfig/fontconfig.h>

#include <cstring>

namespace {

// Formats the toolkit's font loader reads; bitmap and Type 1 fonts would merge nothing.
bool loaderReads(FcPattern* font)
{
    FcBool scalable = FcFalse;
    FcChar8* format = nullptr;
    if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) return false;
    if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
    const char* name = reinterpret_cast<const char*>(format);
    return std::strcmp(name, "TrueType") == 0 || std::strcmp(name, "CFF") == 0;
}

}  // namespace

FallbackFontFile fallbackFontFor(char32_t codePoint)
{
    FallbackFontFile result;
    if (!FcInit()) return result;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    if (pattern == nullptr || wanted == nullptr) {
        if (pattern) FcPatternDestroy(pattern);
        if (wanted) FcCharSetDestroy(wanted);
        return result;
    }
    FcCharSetAddChar(wanted, codePoint);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult matchResult = FcResultNoMatch;
    // The best match is returned even when it lacks the character, so its coverage is checked.
    if (FcPattern* font = FcFontMatch(nullptr, pattern, &matchResult)) {
        FcCharSet* covered = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &covered) == FcResultMatch &&
            FcCharSetHasChar(covered, codePoint) && loaderReads(font) &&
            FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch) {
            result.path = reinterpret_cast<const char*>(file);
            if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch) result.faceIndex = index;
        }
        FcPatternDestroy(font);
    }
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return result;
}
