// Cost of reading a saved state at the reader's limits: the worst documents StateXmlReader still
// accepts (the most elements side by side, the deepest nesting, the most attributes, the longest
// text in one piece and in many, the longest parameter value), each read by the reader alone and
// restored whole through setStateInformation into a processor, as a host does when it opens a
// project, on its message thread.
//
// Prints the slowest of several reads of each document, in processor time of the running thread,
// and the slowest of all against the target: a project never keeps the host busy for long.

#include "bench/BenchTiming.h"
#include "processor/PluginProcessor.h"
#include "processor/StateXmlReader.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
    constexpr double targetMs = 50.0;
    constexpr int reads = 5;

    using vx7bench::threadSeconds;

    const std::string open = "<Parameters stateVersion=\"1\">";
    const std::string close = "</Parameters>";

    // Fills a document up to the text limit with white space before its last tag.
    std::string padded (std::string text, const std::string& tail)
    {
        const auto room = StateXmlReader::maxTextBytes - text.size() - tail.size();
        return text + std::string (room, ' ') + tail;
    }

    // As many elements as allowed side by side, each a parameter with an identifier and a value.
    std::string widest()
    {
        std::string text = open;
        for (int i = 1; i < StateXmlReader::maxElements; ++i)
            text += "<PARAM id=\"p" + std::to_string (i) + "\" value=\"" + std::to_string (i) + ".5\"/>";
        return padded (text, close);
    }

    // Nested as deep as allowed, with text in each level up to the text limit.
    std::string deepest()
    {
        const auto levels = StateXmlReader::maxDepth;
        const auto perLevel = (StateXmlReader::maxTextBytes - 40 * (size_t) levels) / (size_t) levels;
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += (i == 0 ? open : "<e>") + std::string (perLevel, 'x');
        for (int i = 1; i < levels; ++i)
            text += "</e>";
        return text + close;
    }

    // As many attributes as allowed, on elements with as many as one element may carry, every
    // name a new one, the values making up the rest of the text.
    std::string mostAttributes()
    {
        const auto elements = StateXmlReader::maxAttributes / StateXmlReader::maxAttributesPerElement;
        const auto valueBytes = StateXmlReader::maxTextBytes / (size_t) StateXmlReader::maxAttributes - 24;
        std::string text = "<Parameters>";
        int name = 0;
        for (int e = 0; e < elements; ++e)
        {
            text += "<e";
            for (int a = 0; a < StateXmlReader::maxAttributesPerElement; ++a)
                text += " n" + std::to_string (name++) + "=\"" + std::string (valueBytes, 'v') + "\"";
            text += "/>";
        }
        return padded (text, "</Parameters>");
    }

    // The text limit as one piece of text.
    std::string longestText()
    {
        return padded (open + std::string (StateXmlReader::maxTextBytes - 100, 't'), close);
    }

    // The text limit as text in small pieces: character references, each of which the parser
    // hands over on its own.
    std::string textInPieces()
    {
        std::string text = open;
        while (text.size() + 5 + close.size() <= StateXmlReader::maxTextBytes)
            text += "&amp;";
        return padded (text, close);
    }

    // One parameter value as long as the text allows, a number with a long exponent.
    std::string longestValue()
    {
        const std::string head = open + "<PARAM id=\"outputGain\" value=\"1e";
        const std::string tail = "\"/>" + close;
        return head + std::string (StateXmlReader::maxTextBytes - head.size() - tail.size(), '7') + tail;
    }

    juce::MemoryBlock wrap (const std::string& text)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt ((int) StateXmlReader::magicXmlNumber);
        out.writeInt ((int) text.size() + 1);
        out.write (text.data(), text.size());
        out.writeByte (0);
        out.flush();
        return block;
    }

    // The slowest of several runs of fn, in milliseconds.
    double slowestMs (const std::function<void()>& fn)
    {
        double slowest = 0.0;
        for (int i = 0; i < reads; ++i)
        {
            const auto start = threadSeconds();
            fn();
            slowest = std::max (slowest, (threadSeconds() - start) * 1000.0);
        }
        return slowest;
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;

    struct Case { const char* name; std::string text; };
    const Case cases[] = {
        { "widest (elements side by side)", widest() },
        { "deepest (nesting, text)", deepest() },
        { "most attributes", mostAttributes() },
        { "longest text, one piece", longestText() },
        { "longest text, in pieces", textInPieces() },
        { "longest parameter value", longestValue() },
    };

    std::printf ("Saved states at the reader's limits (%zu bytes of text, %d elements, depth %d, %d attributes per\n"
                 "element, %d in all): slowest of %d reads, processor time of this thread\n\n",
                 StateXmlReader::maxTextBytes, StateXmlReader::maxElements, StateXmlReader::maxDepth,
                 StateXmlReader::maxAttributesPerElement, StateXmlReader::maxAttributes, reads);
    std::printf ("%-34s %10s %10s %12s %24s\n", "document", "bytes", "accepted", "reader ms", "setStateInformation ms");

    double slowest = 0.0;
    bool allAccepted = true;

    // The processor's diagnostics (the documents above are no real states) stay out of the table.
    if (std::freopen ("/dev/null", "w", stderr) == nullptr)
        return 1;

    for (const auto& c : cases)
    {
        const bool accepted = StateXmlReader::parse (c.text.data(), c.text.size()) != nullptr;
        allAccepted = allAccepted && accepted;

        const auto reader = slowestMs ([&] { StateXmlReader::parse (c.text.data(), c.text.size()); });

        const auto block = wrap (c.text);
        VelmoraAudioProcessor processor;
        const auto restore = slowestMs ([&] { processor.setStateInformation (block.getData(), (int) block.getSize()); });

        slowest = std::max ({ slowest, reader, restore });
        std::printf ("%-34s %10zu %10s %12.2f %24.2f\n", c.name, c.text.size(), accepted ? "yes" : "NO", reader, restore);
    }

    const bool met = allAccepted && slowest <= targetMs;
    std::printf ("\nslowest read: %.2f ms (target <= %.0f ms): %s\n", slowest, targetMs, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
