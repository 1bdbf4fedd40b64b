// Guards the host-visible parameter set: order, identifiers, ranges, defaults, units, and which
// changes reach the audio thread as requests.

#include "processor/PluginProcessor.h"
#include "support/ParameterTable.h"

#include <gtest/gtest.h>

namespace
{
// Checks a VelmoraAudioProcessor's parameters row by row against the shared table, then drives its
// parameter listener and its block processing. setParam turns a plain value into the normalised
// position a host would send, so the listener sees real automation. The listener test clears
// learnRequested and filtersDirty before each change, so each flag answers for that one change
// alone. The redesign test counts filter designs around processBlock, because only a block acts on
// a pending redesign.
const auto& kTable = vx7test::parameterTable;

void setParam (VelmoraAudioProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}
} // namespace

TEST (Parameters, HostSeesTheTableInOrderWithItsRangesAndDefaults)
{
    VelmoraAudioProcessor p;
    const auto& params = p.getParameters();
    // Equal lengths let index i pair each host parameter with table row i.
    ASSERT_EQ (params.size(), (int) std::size (kTable));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = kTable[i];
        SCOPED_TRACE (row.id);
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), juce::String (row.id));
        EXPECT_EQ (withId->getName (100), juce::String (row.name));
        EXPECT_EQ (withId->getVersionHint(), 1);
        EXPECT_TRUE (withId->isAutomatable());
        EXPECT_FALSE (withId->isMetaParameter());
        EXPECT_EQ (withId->getLabel(), juce::String());
        // What the LV2 wrapper declares as the control port's unit.
        EXPECT_STREQ (p.getParameterUnit (i), row.unit);

        // A switch has no range, so its checks end here: it must start off, with a default of 0.
        if (row.isBool)
        {
            ASSERT_NE (dynamic_cast<juce::AudioParameterBool*> (withId), nullptr);
            EXPECT_FALSE (dynamic_cast<juce::AudioParameterBool*> (withId)->get());
            EXPECT_EQ (withId->getDefaultValue(), 0.0f);
            continue;
        }

        auto* f = dynamic_cast<juce::AudioParameterFloat*> (withId);
        ASSERT_NE (f, nullptr);
        EXPECT_FLOAT_EQ (f->range.start, row.start);
        EXPECT_FLOAT_EQ (f->range.end, row.end);
        EXPECT_FLOAT_EQ (f->range.interval, row.interval);
        EXPECT_FLOAT_EQ (f->range.skew, row.skew);
        EXPECT_FALSE (f->range.symmetricSkew);
        // The framework snaps a default to the interval (a Q of 0.707 reads back as 0.71).
        const float expected = f->range.snapToLegalValue (row.defaultValue);
        // A relative tolerance: for a default of 20000 it allows 0.02, and for any value below 1
        // it allows 1e-6.
        const float tolerance = 1e-6f * juce::jmax (1.0f, std::abs (expected));
        EXPECT_NEAR (f->range.convertFrom0to1 (withId->getDefaultValue()), expected, tolerance);
        EXPECT_NEAR (f->get(), expected, tolerance);
        // The raw value the audio thread reads must start at the same default.
        EXPECT_NEAR (p.apvts.getRawParameterValue (row.id)->load(), expected, tolerance);
    }

    EXPECT_EQ (p.getBypassParameter(), p.apvts.getParameter ("hostBypass"));
}

TEST (Parameters, ListenerTurnsChangesIntoRequests)
{
    VelmoraAudioProcessor p;

    struct Case { const char* id; float value; bool learn; bool filters; };
    const Case cases[] = {
        { "isLearning", 1.0f, true, false },
        { "eq1Type", 1.0f, false, true },
        { "eq3Freq", 5000.0f, false, true },
        { "eq4Q", 3.0f, false, true },
        { "eq2En", 1.0f, false, false },
        { "resoAmount", 0.2f, false, false },
        { "velmoraAmount", 0.3f, false, false },
        { "outputGain", 6.0f, false, false },
        { "resoLowFreq", 400.0f, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // Cleared per case, so a flag set by an earlier case cannot pass for this one.
        p.learnRequested = false;
        p.filtersDirty = false;
        setParam (p, c.id, c.value);
        EXPECT_EQ (p.learnRequested.load(), c.learn);
        EXPECT_EQ (p.filtersDirty.load(), c.filters);
    }

    // Turning the learn switch off (or a value of exactly one half) requests nothing.
    for (float value : { 0.0f, 0.5f })
    {
        p.learnRequested = false;
        p.filtersDirty = false;
        // Called directly with the raw value; the 0.5 case shows that only a value above one half
        // turns learning on.
        p.parameterChanged ("isLearning", value);
        EXPECT_FALSE (p.learnRequested.load());
        EXPECT_FALSE (p.filtersDirty.load());
    }
}

TEST (Parameters, ManyFilterChangesCostOneRedesignAtTheNextBlock)
{
    VelmoraAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    // This first block gives the baseline, so designs made by preparing and by the first block are
    // not counted below.
    p.processBlock (buffer, midi);
    const int afterPrepare = p.getFilterDesignCount();

    for (float f : { 300.0f, 600.0f, 900.0f, 1200.0f })
        setParam (p, "eq3Freq", f);
    setParam (p, "eq2Q", 2.0f);
    setParam (p, "eq2En", 1.0f); // read per block, never redesigns

    // Five filter changes since the last block cost a single design, and the block clears the
    // dirty flag.
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.getFilterDesignCount(), afterPrepare + 1);
    EXPECT_FALSE (p.filtersDirty.load());

    // A block with nothing pending designs nothing.
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.getFilterDesignCount(), afterPrepare + 1);

    setParam (p, "eq2En", 0.0f);
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.getFilterDesignCount(), afterPrepare + 1);
}
