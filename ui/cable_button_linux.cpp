// The cable panel's button makes the virtual cable with pactl, as an automatic start does.
#include "cable_button.h"

#include "virtual_cable.h"

CableOffer provideVirtualCable()
{
    // Even a half-made cable is worth looking for: the caller refreshes and says what it found.
    makeVirtualCable();
    return {true, {}};
}
