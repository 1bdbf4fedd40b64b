/*
 * Installs the dialog look-and-feel on construction and detaches it on destruction.
 */
#include "feedback/VX7DialogBase.h"

VX7DialogBase::VX7DialogBase()
{
    setWantsKeyboardFocus (true);
    setLookAndFeel (&dialogLookAndFeel);
}

VX7DialogBase::~VX7DialogBase()
{
    setLookAndFeel (nullptr);
}
