// Fuzz target: arbitrary bytes as a saved plug-in state, as a saved state's XML text, as the
// Base64 text an LV2 host keeps of a state, and as the attributes of a noise-profile element. Whatever arrives, nothing crashes, nothing throws,
// processing afterwards keeps every output sample finite, and whatever state the processor ends
// up holding survives a save and a load into another instance: every parameter and both
// profiles come back exactly, so a project saved after it is never lost.

#include "processor/PluginProcessor.h"
#include "support/FuzzRegressions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>

namespace
{
struct Fixture
{
    Fixture()
    {
        juce::JUCEApplicationBase::createInstance = nullptr;
        processor.prepareToPlay (48000.0, 256);
        buffer.setSize (2, 256);
    }

    void processAndCheck()
    {
        for (int b = 0; b < 12; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, 0.3f * std::sin (0.01f * (float) (b * 256 + i) * (float) (c + 1)));

            processor.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        std::abort();
        }
    }

    // The processor's state, saved and loaded into the other instance, comes back whole.
    void checkRoundTrip()
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        reloaded.setStateInformation (saved.getData(), (int) saved.getSize());

        const auto& params = processor.getParameters();
        for (int i = 0; i < params.size(); ++i)
            if (params[i]->getValue() != reloaded.getParameters()[i]->getValue())
                fail ("parameter " + params[i]->getName (100) + " did not survive a save and a load");

        for (auto [original, copy] : { std::pair (&processor.noiseReducerL, &reloaded.noiseReducerL),
                                       std::pair (&processor.noiseReducerR, &reloaded.noiseReducerR) })
        {
            const auto a = original->createProfileStateXml ("P"), b = copy->createProfileStateXml ("P");
            for (const char* attribute : { "ready", "profile" })
                if (a->getStringAttribute (attribute) != b->getStringAttribute (attribute))
                    fail (juce::String ("a profile's \"") + attribute + "\" did not survive a save and a load");
        }
    }

    [[noreturn]] static void fail (const juce::String& what)
    {
        std::cerr << "state fuzzer: " << what << std::endl;
        std::abort();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    VelmoraAudioProcessor processor, reloaded;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

// Switches every stage on, so a restored profile is really used.
void enableEverything (VelmoraAudioProcessor& p)
{
    for (const char* id : { "nrEnabled", "resoEnabled", "eq1En", "eq2En", "eq3En", "eq4En" })
        if (auto* param = p.apvts.getParameter (id))
            param->setValueNotifyingHost (1.0f);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    auto& p = fixture.processor;

    if (size == 0)
        return 0;

    const auto mode = data[0] % 4;
    const auto* rest = data + 1;
    const auto restSize = size - 1;

    if (mode != 2)
    {
        // The bytes as a state as they are, as the XML text of a correctly wrapped state, or as
        // the Base64 text an LV2 host keeps of a state.
        const auto state = vx7test::stateFromFuzzInput (juce::MemoryBlock (data, size));
        p.setStateInformation (state.getData(), (int) state.getSize());
    }
    else
    {
        // The bytes as the attributes numBins, ready and profile of a profile element, split at
        // their first two zero bytes. Attribute values are always UTF-8 text (the state reader
        // refuses anything else), so other bytes are not handed on.
        juce::XmlElement element ("NoiseProfileL");
        const auto* end = rest + restSize;
        const auto* from = rest;

        for (const char* attribute : { "numBins", "ready", "profile" })
        {
            const auto* to = std::find (from, end, (std::uint8_t) 0);
            if (! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (from), (int) (to - from)))
                return 0;
            element.setAttribute (attribute, juce::String::fromUTF8 (reinterpret_cast<const char*> (from), (int) (to - from)));
            from = to == end ? end : to + 1;
        }

        p.noiseReducerL.restoreProfileStateFromXml (element);
    }

    enableEverything (p);
    fixture.processAndCheck();
    fixture.checkRoundTrip();
    return 0;
}
