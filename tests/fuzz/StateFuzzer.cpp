// Fuzz target: arbitrary bytes as a saved plug-in state, as a saved state's XML text, and as the
// attributes of a noise-profile element. Whatever arrives, nothing crashes, nothing throws, and
// processing afterwards keeps every output sample finite.

#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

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

    juce::ScopedJuceInitialiser_GUI juce;
    VelmoraAudioProcessor processor;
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

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    auto& p = fixture.processor;

    if (size == 0)
        return 0;

    const auto mode = data[0] % 3;
    const auto* rest = data + 1;
    const auto restSize = size - 1;

    if (mode == 0)
    {
        p.setStateInformation (rest, (int) restSize);
    }
    else if (mode == 1)
    {
        // The bytes as the XML text of a correctly wrapped state.
        const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (rest), (int) restSize);
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
        out << text;
        out.writeByte (0);
        out.flush();
        p.setStateInformation (block.getData(), (int) block.getSize());
    }
    else
    {
        // The bytes as the attributes of a profile element, split at the first two zero bytes.
        juce::StringArray parts;
        parts.addTokens (juce::String::fromUTF8 (reinterpret_cast<const char*> (rest), (int) restSize), juce::String::charToString (0), {});
        juce::XmlElement element ("NoiseProfileL");
        element.setAttribute ("numBins", parts.size() > 0 ? parts[0] : juce::String());
        element.setAttribute ("ready", parts.size() > 1 ? parts[1] : juce::String());
        element.setAttribute ("profile", parts.size() > 2 ? parts[2] : juce::String());
        p.noiseReducerL.restoreProfileStateFromXml (element);
    }

    enableEverything (p);
    fixture.processAndCheck();
    return 0;
}
