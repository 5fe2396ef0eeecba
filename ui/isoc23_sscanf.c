/* Debian unstable's libimgui.a was built against a newer C library whose headers route sscanf to
   __isoc23_sscanf. Built only where this C library lacks that symbol. */
#include <stdarg.h>
#include <stdio.h>

int __isoc23_sscanf(const char* input, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = vsscanf(input, format, args);
    va_end(args);
    return result;
}
