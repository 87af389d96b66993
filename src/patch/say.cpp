/*
 * Turns names, file positions and identifiers into text for the console or another text_sink, with
 * characters that could disturb a terminal shown as escapes. Escaped names and numbers are
 * gathered in a fixed message on the stack and handed to the sink in pieces, so no state is kept
 * between calls. Names are walked one UTF-8 sequence at a time: utf8_length judges the bytes,
 * is_control the character, and write_escaped or put_json_text picks the form.
 */
#include "patch/say.h"

#include <cstring>

namespace {

// Room for the longest fixed text of any message with its number.
constexpr std::size_t message_capacity = 160;

// The text has no NUL at its end, and whoever declares a message must set length to 0 first.
// length never exceeds message_capacity; the subtraction in append relies on that.
struct message {
    char text[message_capacity];
    std::size_t length;
};

void append(message* m, const char* text) {
    std::size_t length = std::strlen(text);
    // Text that does not fit is cut without notice: with 150 bytes held, a text of 20 adds only
    // its first 10.
    if (length > message_capacity - m->length) {
        length = message_capacity - m->length;
    }
    std::memcpy(m->text + m->length, text, length);
    m->length += length;
}

void append_char(message* m, char c) {
    if (m->length < message_capacity) {
        m->text[m->length++] = c;
    }
}

// Decimal digits of larger numbers by repeated subtraction of powers of
// ten, so that no platform needs a 64-bit division routine.
const std::uint64_t powers_of_ten[] = {10000000000000000000ull,
                                       1000000000000000000ull,
                                       100000000000000000ull,
                                       10000000000000000ull,
                                       1000000000000000ull,
                                       100000000000000ull,
                                       10000000000000ull,
                                       1000000000000ull,
                                       100000000000ull,
                                       10000000000ull,
                                       1000000000u,
                                       100000000u,
                                       10000000u,
                                       1000000u,
                                       100000u,
                                       10000u,
                                       1000u,
                                       100u,
                                       10u,
                                       1u};

void append_decimal(message* m, file_pos value) {
    char digits[number_room];
    const std::size_t length = decimal_digits(value, digits);
    for (std::size_t i = 0; i < length; ++i) {
        append_char(m, digits[i]);
    }
}

void append_hex(message* m, identifier value) {
    char digits[2 * identifier_size];
    hex_digits(value, digits);
    for (const char digit : digits) {
        append_char(m, digit);
    }
}

} // namespace

std::size_t decimal_digits(file_pos position, char* into) {
    std::size_t length = 0;
    std::uint64_t magnitude = static_cast<std::uint64_t>(position);
    if (position < 0) {
        into[length++] = '-';
        // Unsigned negation also works for the lowest 64-bit value, whose magnitude has no signed
        // form. For -1 the cast gives 2^64 - 1, and 0 minus that wraps to 1.
        magnitude = 0 - magnitude;
    }
    // Below 4 GiB, as nearly every offset is: 32-bit division, which every
    // platform has, a digit at a time.
    if (magnitude <= 0xFFFFFFFFu) {
        // Digits come out lowest first and are copied back in reverse; ten places hold the largest
        // value here, 4294967295. The loop tests at its end so that 0 still gives one digit.
        char digits[10];
        int count = 0;
        auto rest = static_cast<std::uint32_t>(magnitude);
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        while (count > 0) {
            into[length++] = digits[--count];
        }
        return length;
    }
    bool started = false;
    for (std::uint64_t power : powers_of_ten) {
        char digit = '0';
        // What is left is below ten times the power, so digit never passes '9'. For 5000000000 the
        // powers down to 10^10 give nothing, 10^9 is subtracted five times for '5', and started
        // then keeps the nine zeros that follow.
        while (magnitude >= power) {
            magnitude -= power;
            ++digit;
        }
        if (digit != '0' || started || power == 1) {
            started = true;
            into[length++] = digit;
        }
    }
    return length;
}

// Writes eight digits, highest first, with leading zeros and no NUL: 0x1AB becomes 000001AB.
void hex_digits(identifier value, char* into) {
    static const char digits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4) {
        *into++ = digits[(value >> shift) & 0xFu];
    }
}

void say(console_stream stream, const char* text) {
    write_console(stream, text, std::strlen(text));
}

namespace {

// How many of the `left` bytes at `text` the UTF-8 sequence there takes,
// or 0 when it is none; its character in `*code`.
int utf8_length(const unsigned char* text, std::size_t left, unsigned* code) {
    const unsigned char first = text[0];
    int length = 0;
    unsigned lowest = 0;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // Tested before any further byte is read, so a sequence cut off by the end of the name is not
    // read past it.
    if (static_cast<std::size_t>(length) > left) {
        return 0;
    }
    *code = first & (0x7Fu >> length);
    // Each further byte adds six bits: C2 85 starts as 2 and becomes 0x85. *code changes even when
    // the result is 0 in the end, so callers must test the length before using it.
    for (int i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) {
            return 0;
        }
        *code = (*code << 6) | (text[i] & 0x3Fu);
    }
    // Well-shaped bytes can still hold no valid character: E0 80 80 decodes to 0, below 0x800, ED
    // A0 80 to the surrogate D800, and F4 90 80 80 to 110000.
    const bool surrogate = *code >= 0xD800 && *code <= 0xDFFF;
    return *code < lowest || *code > 0x10FFFF || surrogate ? 0 : length;
}

// Characters that a terminal takes as controls, or that move or turn
// the text around them: the C1 controls, the line and paragraph
// separators, and the bidirectional embeddings, overrides and isolates.
bool is_control(unsigned code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// Four digits are enough, as the characters is_control picks end at 2069 and append_json passes
// single bytes.
void append_code(message* m, unsigned code) {
    static const char digits[] = "0123456789abcdef";
    append(m, "\\u");
    for (int shift = 12; shift >= 0; shift -= 4) {
        append_char(m, digits[(code >> shift) & 0xFu]);
    }
}

} // namespace

bool is_utf8(const char* name, std::size_t length) {
    const auto* text = reinterpret_cast<const unsigned char*>(name);
    for (std::size_t i = 0; i < length;) {
        unsigned code = text[i];
        const int sequence = text[i] >= 0x80 ? utf8_length(text + i, length - i, &code) : 1;
        if (sequence == 0) {
            return false;
        }
        i += static_cast<std::size_t>(sequence);
    }
    return true;
}

namespace {

// Adds one character of the name, which is JSON already or a byte that
// JSON escapes, to `m`.
void append_json(message* m, unsigned char byte) {
    if (byte == '"' || byte == '\\') {
        append_char(m, '\\');
        append_char(m, static_cast<char>(byte));
    } else if (byte < 0x20 || byte == 0x7F) {
        append_code(m, byte);
    } else {
        append_char(m, static_cast<char>(byte));
    }
}

// The text say_escaped writes, into `m` as JSON: its backslashes escaped.
void append_json_text(message* m, const char* text) {
    for (; *text != '\0'; ++text) {
        append_json(m, static_cast<unsigned char>(*text));
    }
}

// Writes the name as say_escaped shows it; `json`: as the inside of a
// JSON string, its backslashes, quotes and controls escaped in turn.
void write_escaped(const text_sink& sink, const char* name, std::size_t length, bool json) {
    static const char digits[] = "0123456789abcdef";
    const auto* text = reinterpret_cast<const unsigned char*>(name);
    const auto* const end = text + length;
    // Where a backslash separates folders it stays single, so paths read normally. Elsewhere it is
    // doubled, so that a backslash followed by n in a name differs from a newline shown as \n.
    const bool escape_backslash = !backslash_separates_folders();
    message m;
    m.length = 0;
    // In JSON the backslash of an escape is escaped too: a newline becomes \n on a console and \\n
    // in JSON, which a JSON reader turns back into the \n shown.
    const auto put = [&m, json](const char* shown) {
        if (json) {
            append_json_text(&m, shown);
        } else {
            append(&m, shown);
        }
    };
    while (text < end) {
        if (m.length + 16 > message_capacity) {
            sink.write(sink.context, m.text, m.length);
            m.length = 0;
        }
        const unsigned char byte = *text;
        unsigned code = byte;
        int sequence =
            byte >= 0x80 ? utf8_length(text, static_cast<std::size_t>(end - text), &code) : 1;
        if (byte == '\n' || byte == '\t' || byte == '\r') {
            put(byte == '\n' ? "\\n" : byte == '\t' ? "\\t" : "\\r");
        } else if (byte == '\\' && escape_backslash) {
            put("\\\\");
        } else if (byte < 0x20 || byte == 0x7F || sequence == 0) {
            const char hex[] = {'\\', 'x', digits[byte >> 4], digits[byte & 0xF], '\0'};
            put(hex);
            // A length of 0 would never move text on. Passing over just one byte lets the next be
            // judged afresh: C3 28 is shown as \xc3 and then as a parenthesis.
            sequence = 1;
        } else if (is_control(code)) {
            message shown;
            shown.length = 0;
            append_code(&shown, code);
            shown.text[shown.length] = '\0';
            put(shown.text);
        } else {
            for (int i = 0; i < sequence; ++i) {
                if (json) {
                    append_json(&m, text[i]);
                } else {
                    append_char(&m, static_cast<char>(text[i]));
                }
            }
        }
        text += sequence;
    }
    // For an empty name this is the only write, with a length of 0, so a sink must accept that.
    sink.write(sink.context, m.text, m.length);
}

void write_to_console(void* stream, const char* text, std::size_t length) {
    write_console(*static_cast<const console_stream*>(stream), text, length);
}

// A sink holds only a pointer to its context, so the stream must outlive the call to console_sink,
// which its parameter would not. write_to_console only reads through that pointer.
const console_stream streams[] = {standard_output, standard_error};

} // namespace

text_sink console_sink(console_stream stream) {
    return {write_to_console,
            const_cast<console_stream*>(&streams[stream == standard_output ? 0 : 1])};
}

void say_json_text(console_stream stream, const char* name, std::size_t length, bool as_text) {
    put_json_text(console_sink(stream), name, length, as_text);
}

void put_json_text(const text_sink& sink, const char* name, std::size_t length, bool as_text) {
    if (as_text) {
        write_escaped(sink, name, length, true);
        return;
    }
    const auto* text = reinterpret_cast<const unsigned char*>(name);
    const auto* const end = text + length;
    message m;
    m.length = 0;
    while (text < end) {
        if (m.length + 16 > message_capacity) {
            sink.write(sink.context, m.text, m.length);
            m.length = 0;
        }
        unsigned code = *text;
        const int sequence =
            *text >= 0x80 ? utf8_length(text, static_cast<std::size_t>(end - text), &code) : 1;
        if (sequence > 1 && is_control(code)) {
            append_code(&m, code);
        } else {
            for (int i = 0; i < sequence; ++i) {
                append_json(&m, text[i]);
            }
        }
        // A byte outside any UTF-8 sequence has length 0: nothing is added for it and text moves
        // on by one. is_utf8 tells beforehand whether a name has such bytes; the as_text form
        // keeps them as \x escapes.
        text += sequence > 0 ? sequence : 1;
    }
    sink.write(sink.context, m.text, m.length);
}

namespace {

// Whether a name holds a character that could start a line, or move the
// cursor or the text around it, on a console: a control, or where names
// are UTF-8, a C1 control as a byte of its own or as a character, a line
// or paragraph separator, or a bidirectional one.
bool holds_control(const char* name) {
    const bool utf8_names = !backslash_separates_folders();
    const auto* text = reinterpret_cast<const unsigned char*>(name);
    const std::size_t length = std::strlen(name);
    for (std::size_t i = 0; i < length;) {
        const unsigned char byte = text[i];
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
        unsigned code = byte;
        const int sequence =
            byte >= 0x80 && utf8_names ? utf8_length(text + i, length - i, &code) : 1;
        // A stray byte counts only in the C1 range: 9B alone is a control, E9 alone is not. Where
        // names are not taken as UTF-8, bytes from 80 up never count.
        if (utf8_names && byte >= 0x80 && (sequence == 0 ? byte <= 0x9F : is_control(code))) {
            return true;
        }
        i += sequence > 0 ? static_cast<std::size_t>(sequence) : 1;
    }
    return false;
}

} // namespace

void say_name(console_stream stream, const char* name) {
    if (holds_control(name)) {
        say_escaped(stream, name);
    } else {
        say(stream, name);
    }
}

void say_escaped(console_stream stream, const char* name) {
    say_escaped_bytes(stream, name, std::strlen(name));
}

// A NUL inside the given length does not end the name; it is shown as \x00.
void say_escaped_bytes(console_stream stream, const char* name, std::size_t length) {
    put_escaped(console_sink(stream), name, length);
}

void put_escaped(const text_sink& sink, const char* name, std::size_t length) {
    write_escaped(sink, name, length, false);
}

void put_text(const text_sink& sink, const char* text) {
    sink.write(sink.context, text, std::strlen(text));
}

// Only the name is checked for controls; before and after are written as they are. No piece passes
// through append, so a long path is not cut at message_capacity.
void say_fatal(const char* before, const char* name, const char* after) {
    say(standard_error, "\nFATAL ERROR!  ");
    say(standard_error, before);
    say_name(standard_error, name);
    say(standard_error, after);
}

void say_why_unopened(const char* name, file_access access) {
    char other[made_name_room];
    const unopened_reason why = why_unopened(name, access);
    // The other spelling is looked for only when the file is missing. Unless one is found, nullptr
    // is passed on and the unset buffer is not read.
    const bool other_case = why == reason_missing && name_in_other_case(name, other, sizeof other);
    put_why_unopened(console_sink(standard_error), why, access, other_case ? other : nullptr);
}

void put_why_unopened(const text_sink& sink, unopened_reason why, file_access access,
                      const char* other_case) {
    switch (why) {
    case reason_missing:
        put_text(sink, "\nNo such file.");
        if (other_case != nullptr) {
            put_text(sink, "\n");
            put_escaped(sink, other_case, std::strlen(other_case));
            put_text(sink, " is there: names are exact here.");
        }
        break;
    case reason_denied:
        put_text(sink, access == read_only ? "\nPermission denied: this user may not read it."
                                           : "\nPermission denied: this user may not write it.");
        break;
    case reason_other:
        put_text(sink, "\nNot a regular file: a device, a FIFO or a socket.");
        break;
    // These two add no line, so the caller's own message stands alone.
    case reason_folder:
    case reason_unknown:
        break;
    }
}

void say_position(console_stream stream, const char* before, file_pos position, const char* after) {
    put_position(console_sink(stream), before, position, after);
}

// The message goes out in one write. A 64-bit position takes up to 20 characters, which leaves 140
// bytes for both texts; anything beyond is cut from the end.
void put_position(const text_sink& sink, const char* before, file_pos position, const char* after) {
    message m;
    m.length = 0;
    append(&m, before);
    append_decimal(&m, position);
    append(&m, after);
    sink.write(sink.context, m.text, m.length);
}

void say_identifier(console_stream stream, const char* before, identifier value,
                    const char* after) {
    // The eight digits leave 152 bytes for both texts before append cuts.
    message m;
    m.length = 0;
    append(&m, before);
    append_hex(&m, value);
    append(&m, after);
    write_console(stream, m.text, m.length);
}
