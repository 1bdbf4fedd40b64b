#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A failure that ends a render: bad arguments, an unreadable or unsuitable file, an output that
// cannot be written, a state the processor refuses, noise that cannot be learned from. The
// message is one line, written for the user, without the program's name in front of it; main
// prints it and exits with status 2.
//
// Control characters in it (a file name or an argument the user gave may hold a line break or a
// terminal's escape sequence) are shown as escapes, so that the message stays one line and
// nothing reaches the terminal raw: "\n", "\r", "\t", "\x1b" for the ASCII ones, "\u0085" for
// the C1 controls and the line and paragraph separators, and bytes that are not UTF-8 as "\xff".
class RenderError : public std::runtime_error
{
public:
    explicit RenderError (const std::string& message) : std::runtime_error (oneLine (message)) {}

    // The text with its control characters shown as escapes: one line, whatever names it holds.
    // Every line vx7-render prints that may hold a file name or an argument goes through it.
    static std::string oneLine (const std::string& message)
    {
        static constexpr char hex[] = "0123456789abcdef";
        const auto byteAt = [&] (size_t i) { return i < message.size() ? (unsigned char) message[i] : 0u; };
        std::string line;
        line.reserve (message.size());

        for (size_t i = 0; i < message.size();)
        {
            const auto byte = byteAt (i);

            if (byte >= 0x20 && byte < 0x7f)
            {
                line += (char) byte;
                ++i;
                continue;
            }

            if (byte == '\n' || byte == '\r' || byte == '\t')
            {
                line += byte == '\n' ? "\\n" : byte == '\r' ? "\\r" : "\\t";
                ++i;
                continue;
            }

            // A whole UTF-8 sequence (shortest form, no surrogates, up to U+10FFFF) or one byte.
            const size_t length = byte >= 0xc2 && byte <= 0xdf ? 2 : byte >= 0xe0 && byte <= 0xef ? 3
                                : byte >= 0xf0 && byte <= 0xf4 ? 4 : 0;
            std::uint32_t code = length == 2 ? byte & 0x1f : length == 3 ? byte & 0x0f : byte & 0x07;
            bool valid = length > 0;

            for (size_t k = 1; valid && k < length; ++k)
            {
                valid = (byteAt (i + k) & 0xc0) == 0x80;
                code = (code << 6) | (byteAt (i + k) & 0x3f);
            }

            valid = valid && ! (length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff)))
                          && ! (length == 4 && (code < 0x10000 || code > 0x10ffff));

            if (! valid)
            {
                line += std::string ("\\x") + hex[byte >> 4] + hex[byte & 15];
                ++i;
            }
            else if (code <= 0x9f || code == 0x2028 || code == 0x2029)
            {
                line += std::string ("\\u") + hex[(code >> 12) & 15] + hex[(code >> 8) & 15] + hex[(code >> 4) & 15] + hex[code & 15];
                i += length;
            }
            else
            {
                line.append (message, i, length);
                i += length;
            }
        }

        return line;
    }
};
