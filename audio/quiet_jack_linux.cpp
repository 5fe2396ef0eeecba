#include "quiet_jack.h"

#include <dlfcn.h>
#include <initializer_list>

static void dropJackMessage(const char*) {}

void quietJackLibrary()
{
    using SetMessageFunction = void (*)(void (*)(const char*));
    static const bool quieted = [] {
        // miniaudio's names, in its order, so that both get the one copy of the library. The handle
        // stays open: a library unloaded by the context's clean-up would forget the callbacks.
        for (const char* name : {"libjack.so", "libjack.so.0"}) {
            void* library = ::dlopen(name, RTLD_NOW);
            if (library == nullptr) continue;
            for (const char* setter : {"jack_set_error_function", "jack_set_info_function"}) {
                if (void* symbol = ::dlsym(library, setter)) {
                    reinterpret_cast<SetMessageFunction>(symbol)(dropJackMessage);
                }
            }
            return true;
        }
        return false;
    }();
    static_cast<void>(quieted);
}
