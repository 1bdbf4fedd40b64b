// Guards the reader of saved states: it builds the tree the framework's reader builds for every
// well-formed text the plug-in (or a person editing a project) writes, it reads the plug-in's
// own states exactly, and it refuses what the framework's reader cannot survive, at limits
// stated in the reader and tested on both sides here.

#include "processor/PluginProcessor.h"
#include "processor/StateXmlReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <tuple>

namespace
{
// Passes the string's bytes with their count, so embedded zero bytes and text without a terminator
// reach the reader as they are.
std::unique_ptr<juce::XmlElement> parseText (const std::string& text)
{
    return StateXmlReader::parse (text.data(), text.size());
}

juce::MemoryBlock wrap (const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // The length field here counts only the text, not the closing zero. The binary reader ends the
    // text at the first zero byte or at the end of the bytes either way.
    out.writeInt ((int) StateXmlReader::magicXmlNumber);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    out.flush();
    return block;
}

// depth nested e elements, so depth is also the number of levels.
std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<e>";
    for (int i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

// The root plus the children make children + 1 elements, so maxElements - 1 children is exactly at
// the limit.
std::string withChildren (int children)
{
    std::string text = "<root>";
    for (int i = 0; i < children; ++i)
        text += "<c/>";
    return text + "</root>";
}

// One element with `count` attributes, each of a name of its own.
std::string withAttributes (int count)
{
    std::string text = "<root";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"\"";
    return text + "/>";
}

// `count` attributes in all, on elements carrying as many as one may.
std::string withAttributesInAll (int count)
{
    std::string text = "<root>";
    // Steps by the per-element limit and gives the last element the remainder. With limits of 64
    // and 4096, 4097 attributes make 64 full elements and one with a single attribute.
    for (int i = 0; i < count; i += StateXmlReader::maxAttributesPerElement)
    {
        text += "<c";
        for (int a = i; a < std::min (count, i + StateXmlReader::maxAttributesPerElement); ++a)
            text += " a" + std::to_string (a) + "=\"\"";
        text += "/>";
    }
    return text + "</root>";
}

// A document of `elements` elements: a root holding pieces of text and empty elements in turn,
// since each piece of text becomes an element too.
std::string withTextPieces (int elements)
{
    std::string text = "<root>";
    // elements - 1 pieces alternate between "t" and "<c/>", so each text piece sits between
    // elements. With the root, 5 gives "t<c/>t<c/>", five elements.
    for (int i = 1; i < elements; ++i)
        text += i % 2 == 1 ? "t" : "<c/>";
    return text + "</root>";
}

// A document of exactly `bytes` bytes: an element padded with white space.
std::string ofSize (std::size_t bytes)
{
    const std::string open = "<root>", close = "</root>";
    // The two tags take 13 bytes, so bytes must be at least 13; the rest is spaces.
    return open + std::string (bytes - open.size() - close.size(), ' ') + close;
}
}

TEST (StateXmlReader, BuildsTheTreeTheFrameworksReaderBuildsForWellFormedText)
{
    // The texts cover entity and character references, CDATA, comments, mixed content, multi-byte
    // UTF-8, spaced attributes and prefixed names.
    const char* texts[] = {
        "<a/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Parameters stateVersion=\"1\"><PARAM id=\"eq1Gain\" value=\"-3.5\"/></Parameters>",
        "<a x=\"1 &amp; 2 &lt; 3 &gt; &quot;&apos;\" y='single'><b>text &#x41;&#66;</b>  <c/>\n</a>",
        "<a><![CDATA[<not an element> & raw]]></a>",
        "<a><!-- a comment --><b/><c>mixed <d/> text</c></a>",
        "<a name=\"\xc3\xbc\xe2\x9c\x93 \xf0\x9f\x8e\xb5\">gr\xc3\xbc\xc3\x9f</a>",
        "<a\n   x = \"spaced\"\n/>",
        "<ns:a xmlns:ns=\"urn:x\" ns:v=\"1\"/>",
    };

    for (const auto* text : texts)
    {
        const auto ours = parseText (text);
        const auto framework = juce::parseXML (juce::String::fromUTF8 (text));
        ASSERT_NE (ours, nullptr) << text;
        ASSERT_NE (framework, nullptr) << text;
        // false makes attribute order count too, so the trees must match attribute by attribute,
        // in order.
        EXPECT_TRUE (ours->isEquivalentTo (framework.get(), false))
            << text << "\nours:      " << ours->toString().toStdString() << "\nframework: " << framework->toString().toStdString();
    }
}

TEST (StateXmlReader, ReadsThePluginsOwnStatesExactly)
{
    VelmoraAudioProcessor p;
    // Normalised values are set directly, so the state differs from the defaults.
    for (const auto& [id, value] : { std::pair ("eq3Gain", 0.8f), std::pair ("outputGain", 0.3f), std::pair ("nrEnabled", 1.0f) })
        p.apvts.getParameter (id)->setValueNotifyingHost (value);

    juce::MemoryBlock state;
    p.getStateInformation (state);

    // fromBinary reads the whole block, header included, just as getXmlFromBinary does.
    const auto ours = StateXmlReader::fromBinary (state.getData(), state.getSize());
    const auto framework = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (ours, nullptr);
    ASSERT_NE (framework, nullptr);
    EXPECT_TRUE (ours->isEquivalentTo (framework.get(), false));
    // The profile child is in the tree, so the comparison covers profile children as well.
    EXPECT_NE (ours->getChildByName ("NoiseProfileL"), nullptr);
}

TEST (StateXmlReader, RefusesWhatIsNotAWellFormedStateWithinTheLimits)
{
    struct Row { const char* name; std::string text; bool accepted; };
    // Each limit appears at its value and one past it. The UTF-8 rows cover truncated,
    // lone-continuation, overlong and surrogate sequences.
    const Row rows[] = {
        { "nested as deep as allowed", nested (StateXmlReader::maxDepth), true },
        { "one level deeper", nested (StateXmlReader::maxDepth + 1), false },
        { "as many elements as allowed", withChildren (StateXmlReader::maxElements - 1), true },
        { "one element more", withChildren (StateXmlReader::maxElements), false },
        { "text counted as elements, as many as allowed", withTextPieces (StateXmlReader::maxElements), true },
        { "text counted as elements, one more", withTextPieces (StateXmlReader::maxElements + 1), false },
        { "as many attributes on an element as allowed", withAttributes (StateXmlReader::maxAttributesPerElement), true },
        { "one attribute more on an element", withAttributes (StateXmlReader::maxAttributesPerElement + 1), false },
        { "as many attributes in all as allowed", withAttributesInAll (StateXmlReader::maxAttributes), true },
        { "one attribute more in all", withAttributesInAll (StateXmlReader::maxAttributes + 1), false },
        { "as long as allowed", ofSize (StateXmlReader::maxTextBytes), true },
        { "one byte longer", ofSize (StateXmlReader::maxTextBytes + 1), false },
        { "cut inside a character", std::string ("<a>x\xf4"), false },
        { "cut inside a character, closed", std::string ("<a>x\xf4</a>"), false },
        { "a lone continuation byte", std::string ("<a v=\"\x80\"/>"), false },
        { "an overlong encoding", std::string ("<a>\xc0\xaf</a>"), false },
        { "an encoded surrogate", std::string ("<a>\xed\xa0\x80</a>"), false },
        { "a document type with entities", "<!DOCTYPE a [<!ENTITY x \"xx\">]><a>&x;</a>", false },
        { "an unknown entity", "<a>&x;</a>", false },
        { "unclosed", "<a><b></a>", false },
        { "two roots", "<a/><b/>", false },
        { "a repeated attribute", "<a x=\"1\" x=\"2\"/>", false },
        { "text only", "just text", false },
        { "empty", "", false },
    };

    for (const auto& row : rows)
    {
        juce::String error;
        const auto xml = StateXmlReader::parse (row.text.data(), row.text.size(), &error);
        EXPECT_EQ (xml != nullptr, row.accepted) << row.name << ": " << error;
        // The error is empty exactly when the text is accepted.
        EXPECT_EQ (error.isEmpty(), row.accepted) << row.name;
    }
}

// A text beyond a limit is refused with the limit it went past named; any other refusal names
// no limit.
TEST (StateXmlReader, NamesTheLimitATextWentPast)
{
    struct Row { const char* name; std::string text; const char* limit; };
    const Row rows[] = {
        { "one level deeper", nested (StateXmlReader::maxDepth + 1), "more than 16 levels of nesting" },
        { "one element more", withChildren (StateXmlReader::maxElements), "more than 1000 elements" },
        { "text counted as elements, one more", withTextPieces (StateXmlReader::maxElements + 1), "more than 1000 elements" },
        { "one attribute more on an element", withAttributes (StateXmlReader::maxAttributesPerElement + 1), "more than 64 attributes on one element" },
        { "one attribute more in all", withAttributesInAll (StateXmlReader::maxAttributes + 1), "more than 4096 attributes" },
        { "one byte longer", ofSize (StateXmlReader::maxTextBytes + 1), "more than 1048576 bytes of text" },
        { "a document type with entities", "<!DOCTYPE a [<!ENTITY x \"xx\">]><a>&x;</a>", nullptr },
        { "unclosed", "<a><b></a>", nullptr },
        { "cut inside a character", std::string ("<a>x\xf4"), nullptr },
        { "text only", "just text", nullptr },
        { "empty", "", nullptr },
        { "within every limit", withChildren (StateXmlReader::maxElements - 1), nullptr },
    };

    for (const auto& row : rows)
    {
        juce::String error;
        // The flag starts at the opposite of the expected answer, so the row passes only if the
        // reader writes it.
        bool beyondALimit = ! row.limit;   // the reader must set it either way
        StateXmlReader::parse (row.text.data(), row.text.size(), &error, &beyondALimit);
        EXPECT_EQ (beyondALimit, row.limit != nullptr) << row.name << ": " << error;
        if (row.limit != nullptr)
        {
            // Beyond a limit, the error is exactly the limit's name.
            EXPECT_EQ (error, juce::String (row.limit)) << row.name;
        }

        const auto block = wrap (row.text);
        // Starts non-empty, so the check shows fromBinary clears it when no limit was passed.
        juce::String limitExceeded = "left from before";
        StateXmlReader::fromBinary (block.getData(), block.getSize(), &limitExceeded);
        EXPECT_EQ (limitExceeded, juce::String (row.limit != nullptr ? row.limit : "")) << row.name;
    }
}

TEST (StateXmlReader, ReadsTheBinaryLayoutAsTheFrameworkDoes)
{
    const std::string text = "<Parameters stateVersion=\"1\"/>";
    const auto good = wrap (text);

    const auto read = [] (const juce::MemoryBlock& b) { return StateXmlReader::fromBinary (b.getData(), b.getSize()); };
    EXPECT_NE (read (good), nullptr);

    // The text ends at its first zero byte, or where the bytes end, whatever length is declared.
    auto trailing = good;
    // Bytes after the closing zero are ignored.
    trailing.append ("garbage", 7);
    EXPECT_NE (read (trailing), nullptr);

    auto overstated = good;
    // The length is written little-endian. Setting its low byte to 255, with the next byte at 0,
    // declares far more than the 30-byte text.
    overstated[4] = (char) 0xff;
    overstated[5] = (char) 0x00;
    EXPECT_NE (read (overstated), nullptr);

    auto cut = good;
    // Dropping four bytes removes the closing zero and the last three characters, leaving text
    // that ends inside the root tag.
    cut.setSize (good.getSize() - 4);   // the text cut short: not well-formed
    EXPECT_EQ (read (cut), nullptr);

    // Byte 0 belongs to the magic number. Byte 7 is the high byte of the length, so 0x80 makes it
    // negative.
    for (const auto& [name, index, value] : { std::tuple ("no magic number", 0, 0x20),
                                              std::tuple ("zero length", 4, 0),
                                              std::tuple ("negative length", 7, 0x80) })
    {
        auto bad = good;
        if (std::string_view (name) == "zero length")
            bad[4] = bad[5] = bad[6] = bad[7] = 0;
        else
            bad[index] = (char) value;
        EXPECT_EQ (read (bad), nullptr) << name;
    }

    // A header with no text after it.
    EXPECT_EQ (StateXmlReader::fromBinary (good.getData(), 8), nullptr);
    // A null pointer is refused whatever size is claimed.
    EXPECT_EQ (StateXmlReader::fromBinary (nullptr, 100), nullptr);
}

TEST (StateXmlReader, AParameterValueReadsAsTheNumberItDenotesWhateverItsExponent)
{
    // The framework's number reader overflows an int on exponents of ten digits or more; such
    // exponents are shortened to eight nines, which read as the same infinity or zero.
    const auto inf = std::numeric_limits<double>::infinity();

    struct Row { const char* value; double expected; const char* text; };
    // value is the input and text the attribute string expected after reading. An exponent longer
    // than eight digits becomes eight nines, keeping its sign and leading zeros. 1e12345678,
    // already eight digits, stays as it is.
    const Row rows[] = {
        { "1e3023456789", inf, "1e99999999" },
        { "-2.5E+0003023456789", -inf, "-2.5E+00099999999" },
        { " 7e-3023456789", 0.0, " 7e-99999999" },
        { "0e123456789", inf, "0e99999999" },   // as the framework reads it: a huge exponent wins
        { "1.5e3", 1500.0, "1.5e3" },
        { "1e12345678", inf, "1e12345678" },
        { "0.25", 0.25, "0.25" },
        { "e123456789012", 0.0, "e99999999" },
    };

    for (const auto& row : rows)
    {
        // The same number also goes into a second attribute, which must come back unchanged.
        const auto text = std::string ("<PARAM id=\"x\" value=\"") + row.value + "\" other=\"" + row.value + "\"/>";
        const auto xml = parseText (text);
        ASSERT_NE (xml, nullptr) << row.value;
        EXPECT_EQ (xml->getStringAttribute ("value"), juce::String (row.text)) << row.value;
        // getDoubleAttribute on the shortened text gives the row's infinity, zero or plain value.
        EXPECT_EQ (xml->getDoubleAttribute ("value"), row.expected) << row.value;
        EXPECT_EQ (xml->getStringAttribute ("other"), juce::String (row.value)) << "only parameter values change";
    }
}
