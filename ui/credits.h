// The credits shown in the About window: the software the program is built from, with each one's
// licence, assembled at build time from the copyright files of the packages it was built with.
#pragma once

extern const char kCreditsText[];
