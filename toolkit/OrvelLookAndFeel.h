/*
 * A separate type with the house drawing unchanged; default construction shares the house default.
 */
#pragma once
#include "toolkit/NorvaskLookAndFeel.h"

class OrvelLookAndFeel : public NorvaskLookAndFeel
{
};
