/* The one translation unit that compiles miniaudio. The backend and feature switches come from the
   build (miniaudio_headers) so that every user of the header sees the same structures. */
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>
