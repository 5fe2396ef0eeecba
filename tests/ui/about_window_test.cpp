// The About window drawn frame by frame with the real fonts and credits at both UI scales, without a
// window or renderer.
#include "about_window.h"
#include "window_driver.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

void frame(bool open = false)
{
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::Begin("Corvane");
    if (open) openAboutWindow();  // from the main window's id scope, as the footer's link does
    drawAboutWindow();
    ImGui::End();
    ImGui::Render();
    ToolkitContext::settleTextures();
}

ImGuiWindow* creditsRegion()
{
    for (ImGuiWindow* window : GImGui->Windows) {
        if (std::string_view(window->Name).find("/credits_") != std::string_view::npos) return window;
    }
    return nullptr;
}

// Every page of the credits, scrolled through as a reader would: no line runs past the region's
// right edge, so nothing is cut off and there is nothing to scroll sideways for.
TEST(AboutWindow, CreditsFitTheRegionsWidthOnEveryPage)
{
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        ToolkitContext toolkit(scale);
        frame(true);
        frame();
        frame();
        ImGuiWindow* credits = creditsRegion();
        ASSERT_NE(credits, nullptr);
        const float page = credits->InnerRect.GetHeight();
        ASSERT_GT(credits->ScrollMax.y, 10.0f * page) << "the credits are longer than that";
        int pages = 0;
        for (float scroll = 0.0f; scroll <= credits->ScrollMax.y + page; scroll += page) {
            ImGui::SetScrollY(credits, scroll);
            frame();  // scrolled there
            frame();  // the lines there measured
            EXPECT_EQ(credits->ScrollMax.x, 0.0f) << "page " << pages << ", " << credits->Scroll.y << " px down";
            ++pages;
        }
        EXPECT_GE(credits->Scroll.y, credits->ScrollMax.y);  // the last page was seen
    }
}

}  // namespace
