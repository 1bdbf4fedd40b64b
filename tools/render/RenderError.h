#pragma once

#include <stdexcept>
#include <string>

// A failure that ends a render: bad arguments, an unreadable or unsuitable file, an output that
// cannot be written, a state the processor refuses, noise that cannot be learned from. The
// message is one line, written for the user, without the program's name in front of it; main
// prints it and exits with status 2.
//
// Control characters in it (a file name or an argument the user gave may hold a line break)
// are shown as escapes, so that the message stays one line: "\n", "\r", "\t", "\x1b".
class RenderError : public std::runtime_error
{
public:
    explicit RenderError (const std::string& message) : std::runtime_error (oneLine (message)) {}

    // The text with its control characters shown as escapes: one line, whatever names it holds.
    // Every line vx7-render prints that may hold a file name or an argument goes through it.
    static std::string oneLine (const std::string& message)
    {
        static constexpr char hex[] = "0123456789abcdef";
        std::string line;
        line.reserve (message.size());

        for (const auto c : message)
        {
            const auto byte = (unsigned char) c;

            if (byte >= 0x20 && byte != 0x7f)
                line += c;
            else if (c == '\n')
                line += "\\n";
            else if (c == '\r')
                line += "\\r";
            else if (c == '\t')
                line += "\\t";
            else
                line += std::string ("\\x") + hex[byte >> 4] + hex[byte & 15];
        }

        return line;
    }
};
