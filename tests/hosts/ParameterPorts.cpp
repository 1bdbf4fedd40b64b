// Prints the input control port each parameter of the table in support/ParameterTable.h must be
// in the LV2 plug-in, one line per parameter in the form vx7_lilv_host prints what it finds:
// "control SYMBOL MIN MAX DEFAULT", then " toggled" for a switch and " unit=NAME" where the
// parameter has a unit. The default is the table's, snapped to the parameter's step as the
// framework snaps it (a Q of 0.707 is declared as 0.71). lv2_control_ports_test.sh compares
// these lines with the plug-in's.

#include "support/ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
float snappedDefault (const vx7test::ParamRow& row)
{
    if (row.isBool || row.interval <= 0.0f)
        return row.defaultValue;

    const auto steps = std::floor ((row.defaultValue - row.start) / row.interval + 0.5f);
    return std::clamp (row.start + row.interval * steps, row.start, row.end);
}
}

int main()
{
    for (const auto& row : vx7test::parameterTable)
    {
        std::printf ("control %s %g %g %g", row.id, (double) row.start, (double) row.end, (double) snappedDefault (row));

        if (row.isBool)
            std::printf (" toggled");
        if (row.unit != nullptr)
            std::printf (" unit=%s", row.unit);

        std::printf ("\n");
    }

    return 0;
}
