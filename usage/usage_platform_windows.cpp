/*
 * Names the platform for Windows builds; the header's extern declaration gives the constant
 * external linkage.
 */
#include "usage_ping.h"

const char* const kUsagePlatform = "windows";
