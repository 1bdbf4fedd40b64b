#pragma once

// What a plug-in adds to its parameters for hosts that know them only as control ports (the LV2
// wrapper, patched in cmake/patches/, finds it on the processor): each parameter's unit, and the
// read-only values the plug-in reports back, which go out on output control ports, and controls
// of its own that only such hosts can set.
//
// getParameterUnit, getNumOutputControls and getOutputControl describe the plug-in and may be
// asked on any thread; getOutputControlValue is asked on the audio thread after every run, and
// must neither wait nor allocate. restoreState is called where setStateInformation would be.
class HostControlPorts
{
public:
    struct OutputControl
    {
        const char* symbol;   // an LV2 symbol: letters, digits and '_', not starting with a digit
        const char* name;
        float minimum, maximum;
        bool toggled;
    };

    virtual ~HostControlPorts() = default;

    // The unit of the parameter of that index, as a name of the LV2 units vocabulary ("db",
    // "hz", ...), or nullptr for none.
    virtual const char* getParameterUnit (int parameterIndex) const noexcept = 0;

    // Controls of the plug-in's own that are not parameters (not automatable, in no other
    // format), which the host sets on input control ports after the parameters' ports.
    struct InputControl
    {
        const char* symbol;
        const char* name;
        float minimum, maximum, defaultValue;
        bool integer;
    };

    virtual int getNumInputControls() const noexcept = 0;
    virtual InputControl getInputControl (int index) const noexcept = 0;

    // What the input control's port reads: before the runs, off the audio thread (the wrapper's
    // activate), where acting on it may take its time; and at every run, on the audio thread,
    // where it must neither wait nor allocate.
    virtual void prepareInputControlValue (int index, float value) = 0;
    virtual void setInputControlValue (int index, float value) noexcept = 0;

    virtual int getNumOutputControls() const noexcept = 0;
    virtual OutputControl getOutputControl (int index) const noexcept = 0;
    virtual float getOutputControlValue (int index) const noexcept = 0;

    // Restores a saved state as setStateInformation does, and says whether it was taken: false
    // when it was refused (which changed nothing and printed why), so that the wrapper leaves
    // what it keeps beside the state (what the host's ports read) as it is too.
    virtual bool restoreState (const void* data, int sizeInBytes) = 0;
};
