#include "fallback_font.h"

#include "toolkit_style.h"

#include <imgui.h>
#include <imgui_internal.h>

std::set<std::string> mergedFontFiles;

std::vector<char32_t> decodeUtf8Leniently(std::string_view text)
{
    std::vector<char32_t> codePoints;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i++]);
        int continuationBytes = 0;
        char32_t value = lead;
        if (lead >= 0xF0) {
            continuationBytes = 3;
            value = lead & 0x07u;
        } else if (lead >= 0xE0) {
            continuationBytes = 2;
            value = lead & 0x0Fu;
        } else if (lead >= 0xC0) {
            continuationBytes = 1;
            value = lead & 0x1Fu;
        }
        for (; continuationBytes > 0 && i < text.size(); --continuationBytes) {
            const auto next = static_cast<unsigned char>(text[i]);
            if ((next & 0xC0u) != 0x80u) break;
            value = (value << 6) | (next & 0x3Fu);
            ++i;
        }
        codePoints.push_back(value);
    }
    return codePoints;
}

void ensureFallbackGlyphs(std::string_view text)
{
    if (text.empty() || regularFont == nullptr) return;
    for (const char32_t codePoint : decodeUtf8Leniently(text)) {
        // ImWchar is 16 bits here: the atlas can't hold anything beyond the basic plane.
        if (codePoint < 0x80 || codePoint > 0xFFFF) continue;
        if (regularFont->IsGlyphInFont(static_cast<ImWchar>(codePoint))) continue;
        const FallbackFontFile file = fallbackFontFor(codePoint);
        if (file.path.empty() || mergedFontFiles.count(file.path) != 0) continue;
        ImFontConfig config;
        config.MergeMode = true;
        config.DstFont = regularFont;
        config.FontNo = file.faceIndex;
        // A file the font loader can't read merges nothing; it stays in the set all the same.
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        atlas->AddFontFromFileTTF(file.path.c_str(), 0.0f, &config);
        mergedFontFiles.insert(file.path);
        // A character already drawn stays cached as missing in the baked sizes; dropping them makes
        // the name that caused the merge show its glyphs in the very next frame.
        ImFontAtlasFontDiscardBakes(atlas, regularFont, 0);
    }
}
