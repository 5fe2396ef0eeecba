#include "make_virtual_cable.h"

// VB-Cable is a driver the user installs as administrator; the program can't make it.
bool makeVirtualCable()
{
    return false;
}
