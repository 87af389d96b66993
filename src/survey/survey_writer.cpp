#include "survey/survey_writer.h"

#include "patch/say.h"

#include <cstring>

namespace {

// Each verdict's word in its line (none for those without a line), in
// the counts, and in JSON (none for those without an object).
struct verdict_words {
    const char* line;
    const char* counted;
    const char* json;
};

constexpr verdict_words words[verdict_count] = {
    {"\npatchable +", "patchable,", "patchable"},
    {"\nambiguous +", "ambiguous,", "ambiguous"},
    {"\npatched +", "patched,", "patched"},
    {"\nnear-end +", "near-end,", "near-end"},
    {"\nno-device +", "no-device,", "no-device"},
    {"\npacked +", "packed,", "packed"},
    {"\nerror +", nullptr, "error"},
    {nullptr, nullptr, nullptr},
    {nullptr, "unreadable,", "unreadable"},
    {nullptr, "archived-unread,", "archived-unread"},
    {nullptr, "skipped.", nullptr},
    {nullptr, nullptr, "missing"},
};

// The order of the counts after the bytes; read errors count as unreadable.
constexpr verdict counted_order[] = {patchable, ambiguous,  patched,         near_end, no_device,
                                     packed,    unreadable, archived_unread, skipped};

// Each reason's words in JSON, and the end of its fatal line after the
// name.
struct reason_words {
    const char* json;
    const char* fatal;
};

constexpr reason_words reasons[reason_count] = {
    {nullptr, ""},
    {"could not be read", ": could not be read!"},
    {"could not be opened", "!"},
    {"in use by another program", " is in use by another program!"},
    {"a folder that could not be read", " could not be read!"},
    {"the path is too long", ": the path is too long!"},
    {"a damaged ZIP archive", ": a damaged ZIP archive, not read to its end!"},
    {"a ZIP archive, not opened here", ": a ZIP archive, not opened here!"},
    {"an archive in an archive, too large to read here",
     ": an archive in an archive, too large to read here!"},
    {"no such file or folder", "!"},
    {nullptr, ""},
    {"encrypted", ": encrypted, not read!"},
    {"packed by a method not read here", ": packed by a method not read here!"},
    {"damaged", ": damaged, not read!"},
    {"unpacks past its size", ": unpacks past its size, not read!"},
    {"unpacks short of its size", ": unpacks short of its size, not read!"},
    {"its CRC-32 is wrong", ": its CRC-32 is wrong, not read!"},
    {"cut short", ": cut short, not read!"},
    {"could not be read", ": could not be read!"},
    {"lies outside the archive", ": lies outside the archive, not read!"},
    {"overlaps another member", ": overlaps another member, not read!"},
};

// Between a holder's name and its member's: "!/", or for a volume of a
// disk image, "!N/" ("!N" alone for the whole volume).
void put_holder(const text_sink& sink, const survey_record& r) {
    put_text(sink, "!");
    if (r.holder == held_by_image && r.volume > 0) {
        put_position(sink, "", r.volume, "");
    }
    if (r.holder != held_by_image || r.member_length > 0) {
        put_text(sink, "/");
    }
}

void put_name(const text_sink& sink, const survey_record& r) {
    put_escaped(sink, r.path, r.path_length);
    if (r.member != nullptr) {
        put_holder(sink, r);
        put_escaped(sink, r.member, r.member_length);
    }
}

void put_json_string(const text_sink& sink, const char* text, std::size_t length, bool as_text) {
    put_text(sink, "\"");
    put_json_text(sink, text, length, as_text);
    put_text(sink, "\"");
}

// The name's fields: its path, and for a member the archive and the
// member too; "escaped" where a name is no UTF-8, and is written as the
// text lines show it.
void put_json_name(const text_sink& sink, const survey_record& r) {
    const bool path_text = !is_utf8(r.path, r.path_length);
    const bool member_text = r.member != nullptr && !is_utf8(r.member, r.member_length);
    put_text(sink, "\"path\":\"");
    put_json_text(sink, r.path, r.path_length, path_text);
    if (r.member != nullptr && r.holder == held_by_image) {
        put_holder(sink, r);
        put_json_text(sink, r.member, r.member_length, member_text);
        put_text(sink, "\",\"image\":");
        put_json_string(sink, r.path, r.path_length, path_text);
        if (r.volume > 0) {
            put_position(sink, ",\"volume\":", r.volume, "");
        }
        put_text(sink, ",\"file\":");
        put_json_string(sink, r.member, r.member_length, member_text);
    } else if (r.member != nullptr) {
        put_text(sink, "!/");
        put_json_text(sink, r.member, r.member_length, member_text);
        put_text(sink, "\",\"archive\":");
        put_json_string(sink, r.path, r.path_length, path_text);
        put_text(sink, ",\"member\":");
        put_json_string(sink, r.member, r.member_length, member_text);
    } else {
        put_text(sink, "\"");
    }
    if (path_text || member_text) {
        put_text(sink, ",\"escaped\":true");
    }
}

void put_json_record(const text_sink& sink, const survey_record& r) {
    const char* word = words[r.what].json;
    if (word == nullptr) {
        return;
    }
    put_text(sink, "{\"verdict\":\"");
    put_text(sink, word);
    put_text(sink, "\",");
    if (r.at >= 0) {
        put_position(sink, "\"position\":", r.at, ",");
    }
    put_json_name(sink, r);
    if (r.has_place) {
        put_position(sink, ",\"data\":", r.place.data, "");
        put_position(sink, ",\"packed\":", r.place.packed, "");
        put_position(sink, ",\"method\":", r.place.method, "");
        put_position(sink, ",\"size\":", r.place.size, "");
    }
    const char* reason = r.reason_words != nullptr ? r.reason_words : reasons[r.why].json;
    if (reason != nullptr) {
        put_text(sink, ",\"reason\":\"");
        put_text(sink, reason);
        put_text(sink, "\"");
    }
    put_text(sink, "}\n");
}

void put_line(survey_form form, const survey_record& r) {
    const text_sink out = console_sink(standard_output);
    if (form == json_form) {
        put_json_record(out, r);
    } else if (words[r.what].line != nullptr) {
        put_position(out, words[r.what].line, r.at, " ");
        put_name(out, r);
    }
}

void put_fatal(const survey_record& r) {
    const text_sink err = console_sink(standard_error);
    put_text(err, "\nFATAL ERROR!  ");
    switch (r.fatal) {
    case fatal_of_reason:
        put_name(err, r);
        if (r.reason_words != nullptr) {
            put_text(err, ": ");
            put_text(err, r.reason_words);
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
    put_text(err, r.reason_words != nullptr ? r.reason_words : "");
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
    put_position(out, "{\"files\":", t.files, ",");
    put_position(out, "\"folders\":", t.folders, ",");
    put_position(out, "\"bytes\":", t.bytes, "");
    for (const verdict v : counted_order) {
        put_text(out, ",\"");
        put_text(out, words[v].json != nullptr ? words[v].json : "skipped");
        put_position(out, "\":", t.counts[v], "");
    }
    put_text(out, "}\n");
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
    if (form == json_form) {
        write_json_counts(t);
        return;
    }
    const text_sink out = console_sink(standard_output);
    put_position(out, "\nSurveyed ", t.files, " files in ");
    put_position(out, "", t.folders, " folders (");
    put_position(out, "", t.bytes, " bytes):");
    long column = static_cast<long>(std::strlen("Surveyed  files in  folders ( bytes):")) +
                  digits_of(t.files) + digits_of(t.folders) + digits_of(t.bytes);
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
}
