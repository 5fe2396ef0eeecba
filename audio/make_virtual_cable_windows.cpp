#include "make_virtual_cable.h"

// VB-Cable is a driver the user installs; a program can't make it.
bool makeVirtualCable()
{
    return false;
}
