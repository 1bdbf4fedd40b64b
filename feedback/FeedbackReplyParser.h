#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Reads the feedback server's reply, bytes from the network, into the framework's var.
//
// The framework's JSON reader is not fed such bytes: it recurses once per nesting level, reads
// numbers into fixed-size integers without a limit, and walks text that is not valid UTF-8 past
// its end. nlohmann/json's parser, which keeps its own stack, checks UTF-8 and refuses numbers out
// of range, reads them instead, within the limits below; a real reply is one flat object of a
// few hundred bytes.
//
// The value is the one the framework's reader gives for the same standard JSON text: objects as
// DynamicObject (a repeated name keeps its last value), arrays, strings, integers as int when
// they fit in 31 bits and as int64 beyond (as double past int64), other numbers as double,
// true/false, and null as a void var. Text that is not one standard JSON value (RFC 8259, a UTF-8
// byte-order mark allowed), longer than maxReplyBytes, nested deeper than maxDepth, with a number
// beyond double's range or with an empty property name gives a void var.
//
// Any thread; allocates.
class FeedbackReplyParser
{
public:
    static constexpr std::size_t maxReplyBytes = 64 * 1024;
    static constexpr int maxDepth = 32;   // objects and arrays nested inside each other

    static juce::var parse (const void* data, std::size_t size);
};
