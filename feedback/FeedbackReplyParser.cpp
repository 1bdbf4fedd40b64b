/*
 * Parses a reply's bytes into a juce::var through nlohmann's SAX interface. It rejects empty or
 * oversized input, nesting deeper than maxDepth, binary values and empty keys. VarBuilder takes
 * each event: scalars go through add() into the innermost open container, open() pushes a
 * container with an empty key slot, and key() fills that slot. close() pops the container and adds
 * it to its parent, or makes it the result. Any refused event or thrown exception gives a void
 * var.
 */
#include "feedback/FeedbackReplyParser.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <vector>

namespace
{
using json = nlohmann::json;

// Builds the var from the parser's events, with containers on a stack of its own; returning
// false from any event ends the parse.
class VarBuilder
{
public:
    bool null()                              { return add ({}); }
    bool boolean (bool value)                { return add (value); }
    bool number_integer (std::int64_t value) { return add (integer (value)); }
    bool number_float (double value, const json::string_t&) { return add (value); }
    bool binary (json::binary_t&)            { return false; }

    bool number_unsigned (std::uint64_t value)
    {
        // A cast would wrap values above int64's maximum, so they become doubles; for example,
        // 18446744073709551615 becomes about 1.8e19.
        if (value > (std::uint64_t) std::numeric_limits<std::int64_t>::max())
            return add ((double) value);
        return add (integer ((std::int64_t) value));
    }

    bool string (json::string_t& text) { return add (utf8 (text)); }

    bool start_object (std::size_t) { return open (juce::var (new juce::DynamicObject())); }
    bool start_array (std::size_t)  { return open (juce::var (juce::Array<juce::var>())); }
    bool end_object()               { return close(); }
    bool end_array()                { return close(); }

    bool key (json::string_t& name)
    {
        if (name.empty())
            return false;
        keys.back() = juce::Identifier (utf8 (name));
        return true;
    }

    bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    juce::var result;

private:
    static juce::var integer (std::int64_t value)
    {
        // As the framework's reader: an int while the magnitude fits in 31 bits.
        const auto magnitude = value < 0 ? 0 - (std::uint64_t) value : (std::uint64_t) value;
        return (magnitude >> 31) != 0 ? juce::var ((juce::int64) value) : juce::var ((int) value);
    }

    static juce::String utf8 (const json::string_t& text)
    {
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

    bool add (juce::var value)
    {
        if (containers.empty())
        {
            result = std::move (value);
            return true;
        }

        auto& top = containers.back();
        if (auto* array = top.getArray())
            array->add (std::move (value));
        else
            top.getDynamicObject()->setProperty (keys.back(), std::move (value));
        return true;
    }

    bool open (juce::var container)
    {
        // containers.size() is the current nesting; were maxDepth 2, a third nested object or
        // array would stop the parse.
        if ((int) containers.size() >= FeedbackReplyParser::maxDepth)
            return false;
        containers.push_back (std::move (container));
        keys.emplace_back();
        return true;
    }

    bool close()
    {
        auto finished = std::move (containers.back());
        containers.pop_back();
        keys.pop_back();
        return add (std::move (finished));
    }

    std::vector<juce::var> containers;
    std::vector<juce::Identifier> keys;
};
} // namespace

juce::var FeedbackReplyParser::parse (const void* data, std::size_t size)
{
    // The client reads one byte past maxReplyBytes, so an over-long reply lands here and is
    // refused.
    if (data == nullptr || size == 0 || size > maxReplyBytes)
        return {};

    const auto* first = static_cast<const char*> (data);
    VarBuilder builder;

    try
    {
        // This is false when any handler returns false, including parse_error on malformed text.
        if (! json::sax_parse (first, first + size, &builder))
            return {};
    }
    catch (...)
    {
        return {};
    }

    return builder.result;
}
