#include "processor/StateXmlReader.h"

#include <expat.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// The framework's number reader (behind String::getDoubleValue, through which the parameter
// state reads each PARAM's "value") gathers an exponent's digits in an int without a limit, and
// overflows on ten or more. In a "value" attribute, an exponent of nine digits or more (leading
// zeros aside) is written as 99999999 instead: the number read is the same, infinity or zero,
// since no mantissa within the text limit moves an exponent that large back into range. The
// number is found where that reader looks for it: after white space and a sign, digits and a
// point, then e or E, a sign and the exponent's digits.
juce::String parameterValue (const char* text)
{
    const auto value = juce::String::fromUTF8 (text);
    const auto start = value.getCharPointer().findEndOfWhitespace();
    const auto* p = start.getAddress();

    if (*p == '+' || *p == '-')
        ++p;
    while ((*p >= '0' && *p <= '9') || *p == '.')
        ++p;
    if (*p != 'e' && *p != 'E')
        return value;
    ++p;
    if (*p == '+' || *p == '-')
        ++p;
    while (*p == '0')
        ++p;

    const auto* digits = p;
    while (*p >= '0' && *p <= '9')
        ++p;

    constexpr std::ptrdiff_t keptDigits = 8;
    if (p - digits <= keptDigits)
        return value;

    const auto* whole = value.toRawUTF8();
    return juce::String::fromUTF8 (whole, (int) (digits - whole)) + juce::String::repeatedString ("9", (int) keptDigits)
           + juce::String::fromUTF8 (p);
}

// How a refusal by one of the limits reads: "more than 1000 elements".
juce::String moreThan (juce::int64 limit, const char* what)
{
    return "more than " + juce::String (limit) + " " + what;
}

// Builds the element tree from expat's callbacks. The first fault stops the parser; the reason
// stays in `error`, and `beyondALimit` tells whether it was one of the limits.
//
// XmlElement::addChildElement walks the list of children it appends to, which would make a
// document of many siblings quadratic to read. The children of each open element are gathered
// in a vector instead and handed over when it closes, last first, with prependChildElement, which
// takes constant time.
struct TreeBuilder
{
    explicit TreeBuilder (XML_Parser p) : parser (p) {}

    struct OpenElement
    {
        juce::XmlElement* element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    void stop (const juce::String& why)
    {
        if (error.isEmpty())
            error = why;
        XML_StopParser (parser, XML_FALSE);
    }

    // A stop for a text beyond one of the reader's limits, which says which.
    void stopAtLimit (const juce::String& limit)
    {
        if (error.isEmpty())
            beyondALimit = true;
        stop (limit);
    }

    bool countElement()
    {
        if (++elements <= StateXmlReader::maxElements)
            return true;

        stopAtLimit (moreThan (StateXmlReader::maxElements, "elements"));
        return false;
    }

    // Text between two tags becomes a text element of the enclosing element, unless it is only
    // white space.
    void flushText()
    {
        if (! open.empty() && ! pendingText.empty())
        {
            const auto text = juce::String::fromUTF8 (pendingText.data(), (int) pendingText.size());
            if (text.containsNonWhitespaceChars() && countElement())
                open.back().children.emplace_back (juce::XmlElement::createTextElement (text));
        }
        pendingText.clear();
    }

    void startElement (const XML_Char* name, const XML_Char** attributes)
    {
        if (! countElement())
            return;
        if ((int) open.size() >= StateXmlReader::maxDepth)
            return stopAtLimit (moreThan (StateXmlReader::maxDepth, "levels of nesting"));

        flushText();

        int count = 0;
        for (auto** a = attributes; a[0] != nullptr; a += 2)
            ++count;

        if (count > StateXmlReader::maxAttributesPerElement)
            return stopAtLimit (moreThan (StateXmlReader::maxAttributesPerElement, "attributes on one element"));
        if ((allAttributes += count) > StateXmlReader::maxAttributes)
            return stopAtLimit (moreThan (StateXmlReader::maxAttributes, "attributes"));

        auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));

        // Expat has refused repeated names, so each call appends; it walks the element's list,
        // which the limit above keeps short.
        for (auto** a = attributes; a[0] != nullptr; a += 2)
            element->setAttribute (juce::Identifier (juce::String::fromUTF8 (a[0])),
                                   std::strcmp (a[0], "value") == 0 ? parameterValue (a[1]) : juce::String::fromUTF8 (a[1]));

        auto* raw = element.get();
        if (open.empty())
            root = std::move (element);
        else
            open.back().children.push_back (std::move (element));

        open.push_back ({ raw, {} });
    }

    void endElement()
    {
        // Expat still reports the end of an empty element whose start stopped it.
        if (error.isNotEmpty())
            return;

        flushText();

        auto& closing = open.back();
        for (auto it = closing.children.rbegin(); it != closing.children.rend(); ++it)
            closing.element->prependChildElement (it->release());

        open.pop_back();
    }

    void characters (const XML_Char* text, int length)
    {
        // Expat hands text over in pieces (one per entity or line break): gathered in a string
        // that grows geometrically, unlike juce::String, which would copy it whole each time.
        if (! open.empty())
            pendingText.append (text, (std::size_t) length);
    }

    XML_Parser parser;
    std::unique_ptr<juce::XmlElement> root;
    std::vector<OpenElement> open;
    std::string pendingText;
    juce::String error;
    bool beyondALimit = false;
    int elements = 0;
    int allAttributes = 0;
};

TreeBuilder& builderOf (void* userData) { return *static_cast<TreeBuilder*> (userData); }

struct ParserDeleter
{
    void operator() (XML_Parser p) const { XML_ParserFree (p); }
};
} // namespace

std::unique_ptr<juce::XmlElement> StateXmlReader::parse (const char* text, std::size_t length, juce::String* error,
                                                        bool* beyondALimit)
{
    if (beyondALimit != nullptr)
        *beyondALimit = false;

    const auto fail = [error, beyondALimit] (const juce::String& why, bool limit = false) -> std::unique_ptr<juce::XmlElement>
    {
        if (error != nullptr)
            *error = why;
        if (beyondALimit != nullptr)
            *beyondALimit = limit;
        return {};
    };

    if (text == nullptr || length == 0)
        return fail ("no text");
    if (length > maxTextBytes)
        return fail (moreThan ((juce::int64) maxTextBytes, "bytes of text"), true);

    // The text is read as UTF-8 whatever its declaration says, as the framework reads it.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));
    if (parser == nullptr)
        return fail ("out of memory");

    TreeBuilder builder (parser.get());
    XML_SetUserData (parser.get(), &builder);
    XML_SetElementHandler (parser.get(),
        [] (void* u, const XML_Char* name, const XML_Char** attributes) { builderOf (u).startElement (name, attributes); },
        [] (void* u, const XML_Char*) { builderOf (u).endElement(); });
    XML_SetCharacterDataHandler (parser.get(),
        [] (void* u, const XML_Char* s, int len) { builderOf (u).characters (s, len); });
    XML_SetStartDoctypeDeclHandler (parser.get(),
        [] (void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) { builderOf (u).stop ("document type declaration"); });
    XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    const auto status = XML_Parse (parser.get(), text, (int) length, XML_TRUE);

    if (builder.error.isNotEmpty())
        return fail (builder.error, builder.beyondALimit);
    if (status != XML_STATUS_OK)
        return fail (juce::String ("line ") + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser.get()))
                     + ": " + XML_ErrorString (XML_GetErrorCode (parser.get())));
    if (builder.root == nullptr)
        return fail ("no element");

    return std::move (builder.root);
}

std::unique_ptr<juce::XmlElement> StateXmlReader::fromBinary (const void* data, std::size_t sizeInBytes,
                                                             juce::String* limitExceeded)
{
    if (limitExceeded != nullptr)
        limitExceeded->clear();

    constexpr std::size_t headerSize = 8;

    if (data == nullptr || sizeInBytes <= headerSize)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magicXmlNumber)
        return {};

    const auto declared = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declared <= 0)
        return {};

    const auto available = std::min ((std::size_t) declared, sizeInBytes - headerSize);
    const auto* text = bytes + headerSize;
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
    const auto length = zero != nullptr ? (std::size_t) (zero - text) : available;

    juce::String error;
    bool beyondALimit = false;
    auto xml = parse (text, length, &error, &beyondALimit);

    if (beyondALimit && limitExceeded != nullptr)
        *limitExceeded = error;

    return xml;
}
