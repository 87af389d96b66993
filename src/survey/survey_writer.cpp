#include "survey/survey_writer.h"

#include "archive/image_walk.h"
#include "patch/say.h"

#include <cstring>

namespace {

// Each verdict's word in its line (none for those without a line), in
// the counts, and in JSON (none for those without an object); the type
// of its JSON object, and whether the object is written only where every
// file is asked for.
struct verdict_words {
    const char* line;
    const char* counted;
    const char* json;
    const char* type;
    bool every_file_only;
};

constexpr verdict_words words[verdict_count] = {
    {"\npatchable +", "patchable,", "patchable", "verdict", false},
    {"\nambiguous +", "ambiguous,", "ambiguous", "verdict", false},
    {"\npatched +", "patched,", "patched", "verdict", false},
    {"\nnear-end +", "near-end,", "near-end", "verdict", false},
    {"\nno-device +", "no-device,", "no-device", "verdict", false},
    {"\npacked +", "packed,", "packed", "verdict", false},
    {"\nerror +", nullptr, "error", "verdict", false},
    {nullptr, nullptr, "no-vendor", "verdict", true},
    {nullptr, "unreadable,", "unreadable", "unreadable", false},
    {nullptr, "archived-unread,", "archived-unread", "unreadable", false},
    {nullptr, "skipped.", "skipped", "skipped", true},
    {nullptr, nullptr, "missing", "missing", false},
};

// The order of the counts after the bytes; read errors count as unreadable.
constexpr verdict counted_order[] = {patchable, ambiguous,  patched,         near_end, no_device,
                                     packed,    unreadable, archived_unread, skipped};
// The same in JSON, where the files without a vendor identifier are
// counted too.
constexpr verdict json_counted_order[] = {patchable,       ambiguous, patched,   near_end,
                                          no_device,       packed,    no_vendor, unreadable,
                                          archived_unread, skipped};

// The version of the JSON records' shape: it goes up when a field changes
// its meaning or goes away; new fields and new values do not change it.
constexpr int json_version = 1;

// Each reason's code and words in JSON, and the end of its fatal line
// after the name.
struct reason_words {
    const char* code;
    const char* json;
    const char* fatal;
};

constexpr reason_words reasons[reason_count] = {
    {nullptr, nullptr, ""},
    {"read-failed", "could not be read", ": could not be read!"},
    {"open-failed", "could not be opened", "!"},
    {"in-use", "in use by another program", " is in use by another program!"},
    {"folder-unreadable", "a folder that could not be read", " could not be read!"},
    {"path-too-long", "the path is too long", ": the path is too long!"},
    {"damaged-archive", "a damaged ZIP archive", ": a damaged ZIP archive, not read to its end!"},
    {"archive-not-opened", "a ZIP archive, not opened here", ": a ZIP archive, not opened here!"},
    {"nested-too-large", "an archive in an archive, too large to read here",
     ": an archive in an archive, too large to read here!"},
    {"no-such-path", "no such file or folder", "!"},
    {"encrypted", "encrypted", ": encrypted, not read!"},
    {"unknown-method", "packed by a method not read here", ": packed by a method not read here!"},
    {"damaged-member", "damaged", ": damaged, not read!"},
    {"unpacks-too-long", "unpacks past its size", ": unpacks past its size, not read!"},
    {"unpacks-too-short", "unpacks short of its size", ": unpacks short of its size, not read!"},
    {"bad-crc", "its CRC-32 is wrong", ": its CRC-32 is wrong, not read!"},
    {"cut-short", "cut short", ": cut short, not read!"},
    {"member-read-failed", "could not be read", ": could not be read!"},
    {"outside-archive", "lies outside the archive", ": lies outside the archive, not read!"},
    {"overlapping", "overlaps another member", ": overlaps another member, not read!"},
    {"empty", "an empty file", ": an empty file, not read!"},
    {"not-a-file", "not a regular file", ": not a regular file, not read!"},
    {"no-size", "a file that tells no size", ": a file that tells no size, not read!"},
    {"survey-output", "the file the survey writes to", ": the survey writes to it, not read!"},
    {"changed", "changed under the walk", ": changed under the walk, not read!"},
    {"nested-too-deep", "an archive nested too deep to open",
     ": an archive nested too deep to open, not read!"},
    {nullptr, nullptr, nullptr}, // reason_image_part: from the image's reason
};

// The code of each reason a part of a disk image has, in JSON; its words
// are the image walk's.
constexpr const char* image_codes[] = {
    "image-sound",
    "partition-type",
    "gpt",
    "differencing-vhd",
    "compressed-volume",
    "interleaved",
    "many-extents",
    "image-path-too-long",
    "folders-too-deep",
    "block-not-in-file",
    "read-only",
    "image-read-failed",
    "vhd-footer",
    "vhd-header",
    "vhd-block-size",
    "vhd-table-outside",
    "vhd-block-outside",
    "vhd-size",
    "partition-outside",
    "partitions-overlap",
    "extended-loop",
    "too-many-partitions",
    "logical-outside",
    "fat-boot-sector",
    "fat-cluster-size",
    "fat-beyond-image",
    "fat-table-short",
    "fat-no-clusters",
    "fat-root",
    "chain-loop",
    "chain-out-of-range",
    "chain-short",
    "chain-long",
    "chain-shared",
    "folder-loop",
    "folders-shared",
    "iso-descriptor",
    "iso-extent-outside",
    "iso-record",
};
static_assert(sizeof image_codes / sizeof image_codes[0] ==
                  static_cast<std::size_t>(damaged_iso_record) + 1,
              "a code for each reason of a disk image's part");

// What the text lines have named so far, for the closing lines: the
// members of ZIP archives, the files in disk images.
bool named_member = false;
bool named_image_file = false;

container_kind container_of(const survey_record& r) {
    if (r.member == nullptr) {
        return no_container;
    }
    return r.container == image_container ? image_container : zip_container;
}

// The name as the text lines show it: PATH, PATH!/MEMBER, PATH!/FOLDER/NAME
// or PATH!N/FOLDER/NAME.
void put_name(const text_sink& sink, const survey_record& r) {
    put_escaped(sink, r.path, r.path_length);
    switch (container_of(r)) {
    case no_container:
        return;
    case zip_container:
        put_text(sink, "!/");
        break;
    case image_container:
        put_text(sink, "!");
        if (r.volume > 0) {
            put_position(sink, "", r.volume, "");
        }
        break;
    }
    put_escaped(sink, r.member, r.member_length);
}

// Bytes as hexadecimal digits, two to a byte.
void put_hex(const text_sink& sink, const char* bytes, std::size_t length) {
    constexpr const char* digits = "0123456789abcdef";
    char text[65];
    std::size_t used = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text[used++] = digits[byte >> 4];
        text[used++] = digits[byte & 15];
        if (used == sizeof text - 1 || i + 1 == length) {
            text[used] = '\0';
            put_text(sink, text);
            used = 0;
        }
    }
}

// How a piece of a name goes into JSON: as the inside of a string, as
// text (where the name is not UTF-8), or as hexadecimal digits.
enum json_piece { piece_as_is, piece_as_text, piece_as_hex };

void put_piece(const text_sink& sink, json_piece as, const char* bytes, std::size_t length) {
    if (as == piece_as_hex) {
        put_hex(sink, bytes, length);
    } else {
        put_json_text(sink, bytes, length, as == piece_as_text);
    }
}

// A name field and, where its bytes are not UTF-8 (and its string shows
// them as the text lines do), the bytes themselves: "KEY_hex".
void put_json_name_field(const text_sink& sink, const char* key, const char* bytes,
                         std::size_t length) {
    const bool text = !is_utf8(bytes, length);
    put_text(sink, ",\"");
    put_text(sink, key);
    put_text(sink, "\":\"");
    put_piece(sink, text ? piece_as_text : piece_as_is, bytes, length);
    put_text(sink, "\"");
    if (text) {
        put_text(sink, ",\"");
        put_text(sink, key);
        put_text(sink, "_hex\":\"");
        put_hex(sink, bytes, length);
        put_text(sink, "\"");
    }
}

// The whole name, as put_name shows it, a piece at a time.
void put_whole_name(const text_sink& sink, const survey_record& r, json_piece as) {
    put_piece(sink, as, r.path, r.path_length);
    const container_kind container = container_of(r);
    if (container == no_container) {
        return;
    }
    // "!/", or "!" and the volume's number.
    char between[16];
    std::size_t length = 0;
    between[length++] = '!';
    if (container == zip_container) {
        between[length++] = '/';
    }
    char reversed[12];
    int count = 0;
    for (int n = container == image_container ? r.volume : 0; n > 0 && count < 11; n /= 10) {
        reversed[count++] = static_cast<char>('0' + n % 10);
    }
    while (count > 0) {
        between[length++] = reversed[--count];
    }
    put_piece(sink, as, between, length);
    put_piece(sink, as, r.member, r.member_length);
}

// The name's fields: the whole name as "path" (with "path_hex" where it is
// not UTF-8), what it lies in, and its parts there.
void put_json_name(const text_sink& sink, const survey_record& r) {
    const container_kind container = container_of(r);
    if (container == no_container) {
        put_json_name_field(sink, "path", r.path, r.path_length);
        put_text(sink, ",\"container\":\"none\"");
        return;
    }
    const bool text = !is_utf8(r.path, r.path_length) || !is_utf8(r.member, r.member_length);
    put_text(sink, ",\"path\":\"");
    put_whole_name(sink, r, text ? piece_as_text : piece_as_is);
    put_text(sink, "\"");
    if (text) {
        put_text(sink, ",\"path_hex\":\"");
        put_whole_name(sink, r, piece_as_hex);
        put_text(sink, "\"");
    }
    if (container == image_container) {
        put_text(sink, ",\"container\":\"image\"");
        put_json_name_field(sink, "image", r.path, r.path_length);
        if (r.volume > 0) {
            put_position(sink, ",\"volume\":", r.volume, "");
        }
        put_json_name_field(sink, "inside", r.member, r.member_length);
        return;
    }
    put_text(sink, ",\"container\":\"zip\"");
    put_json_name_field(sink, "archive", r.path, r.path_length);
    const std::size_t nested = r.nested_length;
    if (nested > 0 && nested + 2 <= r.member_length) {
        put_json_name_field(sink, "nested", r.member, nested);
        put_json_name_field(sink, "member", r.member + nested + 2, r.member_length - nested - 2);
    } else {
        put_json_name_field(sink, "member", r.member, r.member_length);
    }
}

void put_json_reason(const text_sink& sink, const survey_record& r) {
    const char* code = reasons[r.why].code;
    const char* why = reasons[r.why].json;
    if (r.why == reason_image_part) {
        const auto part = static_cast<std::size_t>(r.image_why);
        code = part < sizeof image_codes / sizeof image_codes[0] ? image_codes[part] : "image";
        why = image_reason_words(r.image_why);
    }
    if (r.reason_words != nullptr) {
        why = r.reason_words;
    }
    if (code == nullptr) {
        return;
    }
    put_text(sink, ",\"reason\":\"");
    put_text(sink, code);
    put_text(sink, "\",\"why\":\"");
    put_text(sink, why);
    put_text(sink, "\"");
}

void put_json_record(const text_sink& sink, survey_form form, const survey_record& r) {
    const verdict_words& w = words[r.what];
    if (w.json == nullptr || (w.every_file_only && form != json_every_file_form)) {
        return;
    }
    put_text(sink, "{\"type\":\"");
    put_text(sink, w.type);
    put_text(sink, "\",\"verdict\":\"");
    put_text(sink, w.json);
    put_text(sink, "\"");
    if (r.at >= 0) {
        put_position(sink, ",\"position\":", r.at, "");
    }
    put_json_name(sink, r);
    if (r.has_place) {
        put_position(sink, ",\"data_offset\":", r.place.data, "");
        put_position(sink, ",\"packed_size\":", r.place.packed, "");
        put_position(sink, ",\"method\":", r.place.method, "");
        put_position(sink, ",\"unpacked_size\":", r.place.size, "");
    }
    put_json_reason(sink, r);
    put_text(sink, "}\n");
}

// The JSON record of a survey that ends for want of memory, after the
// name where it ended.
void put_json_end(const survey_record& r) {
    const text_sink out = console_sink(standard_output);
    put_text(out, "{\"type\":\"ended\"");
    if (r.path != nullptr) {
        put_json_name(out, r);
    }
    put_text(out, ",\"reason\":\"out-of-memory\",\"why\":\"out of memory, the survey ends\"}\n");
}

void put_line(survey_form form, const survey_record& r) {
    const text_sink out = console_sink(standard_output);
    if (form != text_form) {
        put_json_record(out, form, r);
    } else if (words[r.what].line != nullptr) {
        put_position(out, words[r.what].line, r.at, " ");
        put_name(out, r);
        named_member = named_member || container_of(r) == zip_container;
        named_image_file = named_image_file || container_of(r) == image_container;
    }
}

void put_fatal(const survey_record& r) {
    const text_sink err = console_sink(standard_error);
    put_text(err, "\nFATAL ERROR!  ");
    switch (r.fatal) {
    case fatal_of_reason:
        put_name(err, r);
        if (r.reason_words != nullptr || r.why == reason_image_part) {
            put_text(err, ": ");
            put_text(err,
                     r.reason_words != nullptr ? r.reason_words : image_reason_words(r.image_why));
            put_text(err, "!");
        } else {
            put_text(err, reasons[r.why].fatal);
        }
        break;
    case fatal_not_opened:
        put_text(err, "Could not open ");
        put_name(err, r);
        put_text(err, "!");
        put_why_unopened(err, r.unopened, read_only, r.other_case);
        break;
    case fatal_out_of_memory:
        put_name(err, r);
        put_text(err, ": out of memory, the survey ends!");
        break;
    case fatal_not_surveyed:
        put_name(err, r);
        put_text(err, " could not be surveyed here!");
        break;
    case fatal_ended:
        put_text(err, "Out of memory, the survey ends!");
        break;
    case noted_not_read:
    case fatal_none:
        break;
    }
}

// A part of an image not read, which is no fault: named on the stream of
// the fatal lines, without their words.
void put_noted(const survey_record& r) {
    const text_sink err = console_sink(standard_error);
    put_text(err, "\n");
    put_name(err, r);
    put_text(err, ": ");
    put_text(err, r.reason_words != nullptr ? r.reason_words : image_reason_words(r.image_why));
    put_text(err, ", not read.");
}

// The counts are wrapped to fit an 80-column screen.
constexpr long screen_width = 79;

// How many digits a count has (without a 64-bit division, which the
// MS-DOS build has no routine for).
long digits_of(file_pos count) {
    long digits = 1;
    for (file_pos power = 10; count >= power && digits < 19; power *= 10) {
        ++digits;
    }
    return digits;
}

void write_json_counts(const tally& t) {
    const text_sink out = console_sink(standard_output);
    put_position(out, "{\"type\":\"counts\",\"version\":", json_version, ",");
    put_position(out, "\"files\":", t.files, ",");
    put_position(out, "\"folders\":", t.folders, ",");
    put_position(out, "\"bytes\":", t.bytes, ",\"verdicts\":{");
    const char* comma = "\"";
    for (const verdict v : json_counted_order) {
        put_text(out, comma);
        put_text(out, words[v].json);
        put_position(out, "\":", t.counts[v], "");
        comma = ",\"";
    }
    put_text(out, "}}\n");
}

// "1 file", "2 files": a count and its noun, after `before`; its width.
long put_counted(const text_sink& out, const char* before, file_pos count, const char* one,
                 const char* many) {
    const char* noun = count == 1 ? one : many;
    put_position(out, before, count, " ");
    put_text(out, noun);
    return static_cast<long>(std::strlen(before)) + digits_of(count) + 1 +
           static_cast<long>(std::strlen(noun));
}

// After the counts, once: how to act on what the lines named inside
// archives and disk images, in words that need no quoting in any shell.
void write_closing_lines(const text_sink& out) {
    if (named_member) {
        put_text(out, "\nMembers of ZIP archives (NAME.ZIP!/MEMBER) are not patched inside: unpack "
                      "the\narchive with its folders, then check and patch the EXE it holds.");
    }
    if (named_image_file) {
        put_text(out, "\nFiles in disk images (IMAGE!/PATH, IMAGE!N/PATH): give the image and "
                      "what\nfollows its ! as two words, in double quotes where they hold "
                      "spaces:\nKALSTERN --check --in IMAGE PATH, then the same without --check.");
    }
}

void forget_named() {
    named_member = false;
    named_image_file = false;
}

} // namespace

void add_counts(tally* total, const tally& part) {
    total->files += part.files;
    total->folders += part.folders;
    total->bytes += part.bytes;
    for (int v = 0; v < verdict_count; ++v) {
        total->counts[v] += part.counts[v];
    }
    total->failed = total->failed || part.failed;
    total->out_of_memory = total->out_of_memory || part.out_of_memory;
}

void count_verdict(tally* t, verdict what) {
    if (what == missing) {
        t->failed = true;
        return;
    }
    ++t->counts[what == read_error ? unreadable : what];
    if (what == read_error || what == unreadable || what == archived_unread) {
        t->failed = true;
    }
}

void write_record(survey_form form, const survey_record& record) {
    // A file's read error says its line first; every other fatal line
    // comes before the record of what it tells.
    const bool line_first = record.line && record.what == read_error && record.member == nullptr;
    if (record.line && line_first) {
        put_line(form, record);
    }
    if (record.fatal == noted_not_read) {
        put_noted(record);
    } else if (record.fatal != fatal_none) {
        put_fatal(record);
    }
    if (record.line && !line_first) {
        put_line(form, record);
    }
    if (record.fatal == fatal_out_of_memory || record.fatal == fatal_ended) {
        // The survey ends here, with no counts.
        if (form != text_form) {
            put_json_end(record);
        }
        forget_named();
    }
}

void show_files_met(long files) {
    char text[48] = "Surveying: ";
    std::size_t at = std::strlen(text);
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + files % 10);
        files /= 10;
    } while (files > 0 && count < 19);
    while (count > 0) {
        text[at++] = digits[--count];
    }
    std::memcpy(text + at, " files so far...", std::strlen(" files so far...") + 1);
    show_progress(text);
}

void write_counts(survey_form form, const tally& t) {
    if (form != text_form) {
        write_json_counts(t);
        forget_named();
        return;
    }
    const text_sink out = console_sink(standard_output);
    long column = put_counted(out, "\nSurveyed ", t.files, "file", "files") - 1;
    column += put_counted(out, " in ", t.folders, "folder", "folders");
    column += put_counted(out, " (", t.bytes, "byte", "bytes");
    put_text(out, "):");
    column += 2;
    for (const verdict v : counted_order) {
        const long width =
            digits_of(t.counts[v]) + 1 + static_cast<long>(std::strlen(words[v].counted));
        if (column + 1 + width > screen_width) {
            put_text(out, "\n");
            column = 0;
        } else {
            put_text(out, " ");
            ++column;
        }
        put_position(out, "", t.counts[v], " ");
        put_text(out, words[v].counted);
        column += width;
    }
    write_closing_lines(out);
    forget_named();
}
