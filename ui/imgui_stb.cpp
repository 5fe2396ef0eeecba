// Debian's Dear ImGui archive leaves stb out; these are imgui's own copies, which carry its fixes
// for OTF fonts, compiled once with imgui's allocator.
#include <imgui.h>

#define STBRP_ASSERT(x) IM_ASSERT(x)
#define STB_RECT_PACK_IMPLEMENTATION
#include <imstb_rectpack.h>

#define STBTT_malloc(size, user) ((void)(user), IM_ALLOC(size))
#define STBTT_free(ptr, user) ((void)(user), IM_FREE(ptr))
#define STBTT_assert(x) IM_ASSERT(x)
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>
