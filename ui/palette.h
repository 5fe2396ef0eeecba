// Every colour the window draws with, named for what it is used for: the toolkit's style, the
// program's widgets and the views all take theirs from here, so a change of colour is made once.
// Packed as the toolkit packs them (0xAABBGGRR); plain constants, no toolkit needed.
#pragma once

#include <cstdint>

namespace palette {

// The same colour at another opacity, for a translucent wash of an opaque one.
constexpr uint32_t withAlpha(uint32_t colour, uint32_t alpha) { return (colour & 0x00ffffffu) | (alpha << 24); }

// [SECTION] Text and surfaces
inline constexpr uint32_t kInk = 0xff26171a;         // text and the product name
inline constexpr uint32_t kMuted = 0xff7a6368;       // secondary and disabled text
inline constexpr uint32_t kBackground = 0xfffaf5f6;  // the window; the frame's clear paints it
inline constexpr uint32_t kWhite = 0xffffffff;       // fields, buttons, popups, panels; the logo's mic
inline constexpr uint32_t kHairline = 0xffecdfe2;    // borders and separators
inline constexpr uint32_t kTransparent = 0x00000000;

// [SECTION] The toolkit's items in their states
inline constexpr uint32_t kFieldHovered = 0xfffff9fa;
inline constexpr uint32_t kButtonHovered = 0xfffcf2f4;
inline constexpr uint32_t kPressed = 0xffffebef;        // a pressed field or button, a selected row
inline constexpr uint32_t kRowHovered = 0xffffe3e8;
inline constexpr uint32_t kRowPressed = 0xffffd6de;
inline constexpr uint32_t kScrollbarGrab = 0xffdeccd0;
inline constexpr uint32_t kScrollbarGrabHovered = 0xffccb2b8;
inline constexpr uint32_t kScrollbarGrabActive = 0xffba98a0;
inline constexpr uint32_t kModalDim = withAlpha(kInk, 0x5a);

// [SECTION] The accent: marks, links, the primary button, the logo, the talking dot
inline constexpr uint32_t kAccent = 0xffea4662;
inline constexpr uint32_t kAccentHovered = 0xffdc3a56;
inline constexpr uint32_t kAccentPressed = 0xffc42e48;
inline constexpr uint32_t kTextSelection = withAlpha(kAccent, 0x3c);
inline constexpr uint32_t kLogoEars = 0xffffa8b8;

// [SECTION] Signals: the state chip, the status line, the meters' fill
inline constexpr uint32_t kGreen = 0xff4e8c16;  // mixing, success, a level with headroom
inline constexpr uint32_t kAmber = 0xff1496d6;  // a level near the top
inline constexpr uint32_t kRed = 0xff2828be;    // an error, a level about to clip
inline constexpr uint32_t kMixingFill = 0xffe9f4e2;
inline constexpr uint32_t kStoppedFill = 0xfff3eaec;
inline constexpr uint32_t kValidation = 0xff006296;  // why Start is disabled

// [SECTION] The cable panel, shown while there is no cable to send to
inline constexpr uint32_t kCablePanelFill = 0xffdef5ff;
inline constexpr uint32_t kCablePanelBorder = 0xffa0d6f0;

// [SECTION] Level meters
inline constexpr uint32_t kMeterTrack = 0xfff2e8ea;
inline constexpr uint32_t kPeakMarker = withAlpha(kInk, 0x96);

}  // namespace palette
