// The survey's one writer in this process, on records made here: each kind
// of record as a text line (and its fatal line) and as a JSON record, for
// files, ZIP members, members of archives in archives and files in disk
// images, names that are not UTF-8, every reason, the records only --all
// asks for, the end of a survey for want of memory, the counts, and the
// closing lines of a text survey. The JSON lines are kept for the test
// that judges them against the shipped schema.
#include "support/game_file.h"
#include "support/run_program.h"
#include "survey/survey_writer.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs the survey writer with descriptors 1 and 2 pointed at files, then compares the bytes left
// there with literal expectations. Two small builders make the records by value, a capture
// function runs a callback and returns its output as a `written` pair, and the tests feed that
// pair to tables of cases. The writer carries state between calls: text records that name members
// or files in images decide what follows the counts, and the counts or an ending record clear it,
// so the order of calls matters. Output handed to keep_json_lines forms a complete survey each
// time, closed by counts or by an ended record.
struct written {
    std::string out;
    std::string err;
};

// What `write` writes on standard output and standard error, caught in
// files.
written catch_output(const std::function<void()>& write) {
    const std::string folder = scratch_directory();
    const std::string out_path = folder + "/out";
    const std::string err_path = folder + "/err";
    // What the test runner has buffered must leave before the descriptors change, or it would land
    // in the caught files and be compared as the writer's output.
    std::fflush(stdout);
    std::fflush(stderr);
    // These duplicates keep the real streams reachable, because dup2 below closes what 1 and 2
    // referred to.
    const int saved_out = dup(1);
    const int saved_err = dup(2);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Redirecting the descriptors rather than the stdio streams catches buffered output and direct
    // writes to 1 and 2 alike.
    dup2(out, 1);
    dup2(err, 2);
    write();
    // Flush while 1 and 2 still lead to the files. Text left in a stdio buffer would otherwise
    // come out on the real streams after the restore, and the caught output would be short.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(out);
    close(err);
    close(saved_out);
    close(saved_err);
    // Binary mode returns line breaks and bytes such as \xE9 unaltered. For an empty file the
    // insertion sets the failbit on `all`, yet str() still gives "", which is what the cases
    // without output expect.
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    };
    return {read(out_path), read(err_path)};
}

// A record of a line: a verdict at a position, with the name's parts.
survey_record line_of(verdict what, file_pos at, const char* path, const char* member = nullptr,
                      container_kind container = no_container) {
    // Fields not set here start at zero, and expectations rest on that: volume 0 puts no number
    // after the "!", and has_place false leaves out the four data fields in JSON.
    survey_record r{};
    r.line = true;
    r.what = what;
    // A position of -1 means none: records built with it are expected without a "position" key.
    r.at = at;
    r.path = path;
    r.path_length = std::strlen(path);
    r.member = member;
    // A plain file has a null member and length 0; strlen must not be given the null pointer.
    r.member_length = member != nullptr ? std::strlen(member) : 0;
    // A record with a member may keep the default no_container: "G/A.ZIP" with "IN/B.EXE" is still
    // expected as "container":"zip". Without a member, the same archive is expected as "none".
    r.container = container;
    return r;
}

// Takes the record by copy, so it can wrap a line_of call directly. The default fatal_of_reason
// asks for a fatal line worded from the reason, as reason_crc_wrong gives "its CRC-32 is wrong,
// not read!"; skipped entries pass fatal_none to stay silent on standard error.
survey_record with_reason(survey_record r, record_reason why, fatal_words fatal = fatal_of_reason) {
    r.why = why;
    r.fatal = fatal;
    return r;
}

// A whole survey's JSON Lines: the records, then the counts of nothing.
std::string json_survey(const std::vector<survey_record>& records, survey_form form) {
    const written w = catch_output([&] {
        for (const survey_record& r : records) {
            write_record(form, r);
        }
        // The zero tally makes the last line equal to no_counts, whatever the records were.
        write_counts(form, tally{});
    });
    keep_json_lines(w.out);
    return w.out;
}

// The counts line of a zero tally. It has a "no-vendor" key, which the text form leaves out, and
// no key for the verdicts "error" and "missing". The line break is a separate ordinary literal
// because a raw string would keep the backslash.
const std::string no_counts =
    R"({"type":"counts","version":1,"files":0,"folders":0,"bytes":0,"verdicts":{"patchable":0,)"
    R"("ambiguous":0,"patched":0,"near-end":0,"no-device":0,"packed":0,"no-vendor":0,)"
    R"("unreadable":0,"archived-unread":0,"skipped":0}})"
    "\n";

// One row of the table, written once in each form. Text lines begin with their line break and have
// none at the end, while JSON records end with one, so the test adds "\n" to `json` alone.
struct record_case {
    const char* what;
    survey_record record;
    std::string line;  // on standard output, in text
    std::string fatal; // on standard error, in either form
    std::string json;  // its JSON record, without its line break; "" for none
};

// Builds the rows, first altering the records that need more than the two builders set. The last
// row ends the survey, which also clears what earlier rows' text lines noted about members and
// images; keep such a row last, or a later test in the same process could find closing lines after
// its counts.
std::vector<record_case> record_cases() {
    survey_record member = line_of(patchable, 80, "G/A.ZIP", "IN/B.EXE");
    member.has_place = true;
    // The order is data offset, packed size, method, unpacked size, as the expected
    // "data_offset":38, "packed_size":4000, "method":8 and "unpacked_size":8192 show.
    member.place = {38, 4000, 8, 8192};
    survey_record nested = line_of(ambiguous, 80, "G/A.ZIP", "INNER.ZIP!/C.EXE", zip_container);
    // Splits the one member string: the first 9 characters become "nested":"INNER.ZIP", the "!/"
    // after them is dropped, and "C.EXE" is the member. The text line shows the whole string
    // either way.
    nested.nested_length = std::strlen("INNER.ZIP");
    survey_record numbered = line_of(near_end, 100, "D.IMG", "/GAMES/G.EXE", image_container);
    // The number goes straight after the "!", giving D.IMG!5/GAMES/G.EXE. The slash there is the
    // inside path's own, whereas for ZIP members the writer adds it.
    numbered.volume = 5;
    survey_record not_opened =
        with_reason(line_of(archived_unread, -1, "G/A.ZIP"), reason_archive_not_opened);
    // These words replace the reason's own, both in the fatal line and in "why"; the code stays
    // "archive-not-opened".
    not_opened.reason_words = "too little memory";
    survey_record chain = with_reason(
        line_of(archived_unread, -1, "D.IMG", "/GAMES/G.EXE", image_container), reason_image_part);
    chain.volume = 2;
    // With reason_image_part the code and words come from image_why, here "chain-loop" and "a
    // cluster chain that loops".
    chain.image_why = damaged_chain_loop;
    survey_record missing_path =
        with_reason(line_of(missing, -1, "G/NONE"), reason_no_such_path, fatal_not_opened);
    // Chooses the second line of the fatal message, "No such file."; the JSON record does not show
    // it.
    missing_path.unopened = reason_missing;
    survey_record out_of_memory =
        with_reason(line_of(patchable, -1, "G/A.ZIP", "B.EXE"), no_reason, fatal_out_of_memory);
    // With `line` off the verdict is not reported: although the record says patchable, standard
    // output stays empty in text and the JSON type is "ended".
    out_of_memory.line = false;
    // No path is set, so the message stands without a name and the JSON holds just type, reason
    // and why.
    survey_record ended{};
    ended.at = -1;
    ended.fatal = fatal_ended;
    // Rows with names that are not UTF-8 expect the bad byte as \xe9 in the readable string and
    // the full bytes in a _hex twin: "\xE9.EXE" gives "member_hex":"e92e455845". The twin appears
    // per string, so the valid "\xC3\xA9.EXE" in the badly named archive has no member_hex, while
    // the archive and the joined path have theirs.
    return {
        {"a file", line_of(patchable, 80, "G/A.EXE"), "\npatchable +80 G/A.EXE", "",
         R"({"type":"verdict","verdict":"patchable","position":80,"path":"G/A.EXE",)"
         R"("container":"none"})"},
        {"a member read whole", member, "\npatchable +80 G/A.ZIP!/IN/B.EXE", "",
         R"({"type":"verdict","verdict":"patchable","position":80,"path":"G/A.ZIP!/IN/B.EXE",)"
         R"("container":"zip","archive":"G/A.ZIP","member":"IN/B.EXE","data_offset":38,)"
         R"("packed_size":4000,"method":8,"unpacked_size":8192})"},
        {"a member of an archive in an archive", nested,
         "\nambiguous +80 G/A.ZIP!/INNER.ZIP!/C.EXE", "",
         R"({"type":"verdict","verdict":"ambiguous","position":80,)"
         R"("path":"G/A.ZIP!/INNER.ZIP!/C.EXE","container":"zip","archive":"G/A.ZIP",)"
         R"("nested":"INNER.ZIP","member":"C.EXE"})"},
        {"a file in a disk image", line_of(patched, 80, "D.IMG", "/GAMES/G.EXE", image_container),
         "\npatched +80 D.IMG!/GAMES/G.EXE", "",
         R"({"type":"verdict","verdict":"patched","position":80,"path":"D.IMG!/GAMES/G.EXE",)"
         R"("container":"image","image":"D.IMG","inside":"/GAMES/G.EXE"})"},
        {"a file in one of several volumes", numbered, "\nnear-end +100 D.IMG!5/GAMES/G.EXE", "",
         R"({"type":"verdict","verdict":"near-end","position":100,)"
         R"("path":"D.IMG!5/GAMES/G.EXE","container":"image","image":"D.IMG","volume":5,)"
         R"("inside":"/GAMES/G.EXE"})"},
        {"a member whose name is no UTF-8", line_of(no_device, 100, "G/A.ZIP", "\xE9.EXE"),
         "\nno-device +100 G/A.ZIP!/\\xe9.EXE", "",
         R"({"type":"verdict","verdict":"no-device","position":100,"path":"G/A.ZIP!/\\xe9.EXE",)"
         R"("path_hex":"472f412e5a4950212fe92e455845","container":"zip","archive":"G/A.ZIP",)"
         R"("member":"\\xe9.EXE","member_hex":"e92e455845"})"},
        {"an archive whose name is no UTF-8, and its member",
         line_of(packed, 28, "G/\xFF.ZIP", "\xC3\xA9.EXE"),
         "\npacked +28 G/\\xff.ZIP!/\xC3\xA9.EXE", "",
         R"({"type":"verdict","verdict":"packed","position":28,"path":"G/\\xff.ZIP!/)"
         "\xC3\xA9"
         R"(.EXE","path_hex":"472fff2e5a4950212fc3a92e455845","container":"zip",)"
         R"("archive":"G/\\xff.ZIP","archive_hex":"472fff2e5a4950","member":")"
         "\xC3\xA9"
         R"(.EXE"})"},
        {"a file a check would end with its read error",
         with_reason(line_of(read_error, 10, "G/E.EXE"), reason_could_not_be_read),
         "\nerror +10 G/E.EXE", "\nFATAL ERROR!  G/E.EXE: could not be read!",
         R"({"type":"verdict","verdict":"error","position":10,"path":"G/E.EXE",)"
         R"("container":"none","reason":"read-failed","why":"could not be read"})"},
        {"a member that could not be read",
         with_reason(line_of(archived_unread, -1, "G/A.ZIP", "BAD.EXE"), reason_crc_wrong), "",
         "\nFATAL ERROR!  G/A.ZIP!/BAD.EXE: its CRC-32 is wrong, not read!",
         R"({"type":"unreadable","verdict":"archived-unread","path":"G/A.ZIP!/BAD.EXE",)"
         R"("container":"zip","archive":"G/A.ZIP","member":"BAD.EXE","reason":"bad-crc",)"
         R"("why":"its CRC-32 is wrong"})"},
        {"an archive the platform does not open, in its words", not_opened, "",
         "\nFATAL ERROR!  G/A.ZIP: too little memory!",
         R"({"type":"unreadable","verdict":"archived-unread","path":"G/A.ZIP",)"
         R"("container":"none","reason":"archive-not-opened","why":"too little memory"})"},
        {"a damaged part of a disk image", chain, "",
         "\nFATAL ERROR!  D.IMG!2/GAMES/G.EXE: a cluster chain that loops!",
         R"({"type":"unreadable","verdict":"archived-unread","path":"D.IMG!2/GAMES/G.EXE",)"
         R"("container":"image","image":"D.IMG","volume":2,"inside":"/GAMES/G.EXE",)"
         R"("reason":"chain-loop","why":"a cluster chain that loops"})"},
        {"a path that names nothing", missing_path, "",
         "\nFATAL ERROR!  Could not open G/NONE!\nNo such file.",
         R"({"type":"missing","verdict":"missing","path":"G/NONE","container":"none",)"
         R"("reason":"no-such-path","why":"no such file or folder"})"},
        {"a file without a vendor identifier: counted only", line_of(no_vendor, -1, "G/README.TXT"),
         "", "", ""},
        {"an entry skipped: counted only",
         with_reason(line_of(skipped, -1, "G/EMPTY.EXE"), reason_empty, fatal_none), "", "", ""},
        {"the end for want of memory, at a name", out_of_memory, "",
         "\nFATAL ERROR!  G/A.ZIP!/B.EXE: out of memory, the survey ends!",
         R"({"type":"ended","path":"G/A.ZIP!/B.EXE","container":"zip","archive":"G/A.ZIP",)"
         R"("member":"B.EXE","reason":"out-of-memory","why":"out of memory, the survey ends"})"},
        {"the end for want of memory", ended, "", "\nFATAL ERROR!  Out of memory, the survey ends!",
         R"({"type":"ended","reason":"out-of-memory","why":"out of memory, the survey ends"})"},
    };
}

TEST(SurveyWriter, WritesEachRecordAsALineAndAsJson) {
    for (const record_case& c : record_cases()) {
        // The rows share the same assertions, so a failure needs the row's name to be traced.
        SCOPED_TRACE(c.what);
        const written text = catch_output([&] { write_record(text_form, c.record); });
        EXPECT_EQ(text.out, c.line);
        EXPECT_EQ(text.err, c.fatal);
        const written json = catch_output([&] { write_record(json_form, c.record); });
        // A row without a JSON record expects no output at all, not a lone line break.
        EXPECT_EQ(json.out, c.json.empty() ? "" : c.json + "\n");
        EXPECT_EQ(json.err, c.fatal);
        // Each row is kept as a survey of its own. An ended survey has no counts after it; for the
        // others the counts line is appended here because write_counts was not called. A row
        // without a record leaves just that line.
        if (c.record.fatal == fatal_out_of_memory || c.record.fatal == fatal_ended) {
            keep_json_lines(json.out); // a survey's last record
        } else {
            keep_json_lines(json.out + no_counts);
        }
    }
}

TEST(SurveyWriter, AllAsksForARecordOfEveryFileAndEveryEntrySkipped) {
    // The records the reading code keeps for --all only: in JSON, written
    // for that form alone; never a text line.
    const std::vector<survey_record> records = {
        line_of(no_vendor, -1, "G/README.TXT"),
        line_of(no_vendor, -1, "G/A.ZIP", "DOC/README.TXT"),
        with_reason(line_of(skipped, -1, "G/EMPTY.EXE"), reason_empty, fatal_none),
        with_reason(line_of(skipped, -1, "G/A.ZIP", "B.ZIP!/C.ZIP"), reason_nested_too_deep,
                    fatal_none),
    };
    // The plain form drops all four records and leaves the counts; the form below must write them
    // in the order given. "B.ZIP!/C.ZIP" has no nested_length, so it stays whole as the member.
    EXPECT_EQ(json_survey(records, json_form), no_counts);
    EXPECT_EQ(json_survey(records, json_every_file_form),
              R"({"type":"verdict","verdict":"no-vendor","path":"G/README.TXT","container":"none"})"
              "\n"
              R"({"type":"verdict","verdict":"no-vendor","path":"G/A.ZIP!/DOC/README.TXT",)"
              R"("container":"zip","archive":"G/A.ZIP","member":"DOC/README.TXT"})"
              "\n"
              R"({"type":"skipped","verdict":"skipped","path":"G/EMPTY.EXE","container":"none",)"
              R"("reason":"empty","why":"an empty file"})"
              "\n"
              R"({"type":"skipped","verdict":"skipped","path":"G/A.ZIP!/B.ZIP!/C.ZIP",)"
              R"("container":"zip","archive":"G/A.ZIP","member":"B.ZIP!/C.ZIP",)"
              R"("reason":"nested-too-deep","why":"an archive nested too deep to open"})"
              "\n" +
                  no_counts);
    const written text = catch_output([&] {
        for (const survey_record& r : records) {
            write_record(text_form, r);
        }
    });
    EXPECT_EQ(text.out, "");
}

TEST(SurveyWriter, GivesEveryReasonACodeAndWords) {
    // Each reason in a record of its own, its code unique: the skipped
    // ones where --all names them, the others where something could not
    // be read, and each reason of a disk image's part.
    std::set<std::string> codes;
    std::vector<survey_record> records;
    // Walks the enumerators by value, so they must be consecutive; a reason added before
    // reason_count is covered without a change here.
    for (int why = reason_could_not_be_read; why < reason_count; ++why) {
        const auto reason = static_cast<record_reason>(why);
        // This reason has no code of its own to test; the second loop covers it once for each
        // image_why.
        if (reason == reason_image_part) {
            continue;
        }
        // Depends on the order of the enumeration: from reason_empty onwards the reasons belong to
        // skipped entries, which have no fatal line. A new reason must go on the side that fits
        // it.
        const bool skips = reason >= reason_empty;
        records.push_back(with_reason(line_of(skips ? skipped : unreadable, -1, "G/X"), reason,
                                      skips ? fatal_none : fatal_of_reason));
    }
    // The upper bound is included, and it names the last enumerator itself rather than a count, so
    // one added after damaged_iso_record needs this bound moved. reason_none is tested too and
    // must have a code and words.
    for (int why = reason_none; why <= damaged_iso_record; ++why) {
        survey_record r = with_reason(line_of(archived_unread, -1, "D.IMG", "/P", image_container),
                                      reason_image_part);
        r.image_why = static_cast<image_reason>(why);
        records.push_back(r);
    }
    for (const survey_record& r : records) {
        // The every-file form is needed because the plain one writes nothing for skipped entries.
        const written json = catch_output([&] { write_record(json_every_file_form, r); });
        const std::size_t at = json.out.find("\"reason\":\"");
        ASSERT_NE(at, std::string::npos) << json.out;
        // The searched text is 10 characters long, so the code starts at `at` + 10 and runs to the
        // next quote: "reason":"empty" yields empty. Inserting a code already in the set gives
        // false and prints the record that repeats it.
        const std::size_t end = json.out.find('"', at + 10);
        EXPECT_TRUE(codes.insert(json.out.substr(at + 10, end - at - 10)).second) << json.out;
        EXPECT_NE(json.out.find("\"why\":\""), std::string::npos) << json.out;
        if (r.fatal != fatal_none) {
            const written text = catch_output([&] { write_record(text_form, r); });
            // rfind with position 0 can match at the very start alone, so this tests for a prefix.
            EXPECT_EQ(text.err.rfind("\nFATAL ERROR!  ", 0), 0u) << text.err;
            EXPECT_EQ(text.err.back(), '!') << text.err;
        }
    }
    EXPECT_EQ(codes.size(), records.size());
    // Called for its side effect: it keeps all these records as one survey for the schema test,
    // and the returned text is dropped.
    json_survey(records, json_every_file_form);
}

// Sets the three totals and leaves the count of each verdict at zero, as the expected "0
// patchable" relies on.
tally counted(file_pos files, file_pos folders, file_pos bytes) {
    tally t;
    t.files = files;
    t.folders = folders;
    t.bytes = bytes;
    return t;
}

TEST(SurveyWriter, CountsInWordsThatFitTheScreenAndInJson) {
    struct counts_case {
        tally t;
        std::string text;
    };
    // Totals beyond 32 bits and seven-digit counts force breaks at other places, the first one
    // right after the colon.
    tally many = counted(123456789012, 1234567, 9876543210987);
    // This raises no_vendor as well, though the expected text has no word for it.
    for (file_pos& count : many.counts) {
        count = 1000000;
    }
    // The first two cases pair singular and plural words and show where lines break, between items
    // and never between a number and its word. In the first, the line ends at 74 characters
    // because " 0 near-end," would make it 86; in the second, " 0 patched," would bring 70 to 81,
    // over the limit of 79.
    const counts_case cases[] = {
        {counted(1, 1, 1),
         "\nSurveyed 1 file in 1 folder (1 byte): 0 patchable, 0 ambiguous, 0 patched,\n0 "
         "near-end, 0 no-device, 0 packed, 0 unreadable, 0 archived-unread, 0 skipped."},
        {counted(2, 0, 16384),
         "\nSurveyed 2 files in 0 folders (16384 bytes): 0 patchable, 0 ambiguous,\n0 patched, "
         "0 near-end, 0 no-device, 0 packed, 0 unreadable, 0 archived-unread,\n0 skipped."},
        {many,
         "\nSurveyed 123456789012 files in 1234567 folders (9876543210987 bytes):\n1000000 "
         "patchable, 1000000 ambiguous, 1000000 patched, 1000000 near-end,\n1000000 no-device, "
         "1000000 packed, 1000000 unreadable, 1000000 archived-unread,\n1000000 skipped."},
    };
    for (const counts_case& c : cases) {
        const written text = catch_output([&] { write_counts(text_form, c.t); });
        EXPECT_EQ(text.out, c.text);
        // The leading line break yields an empty first line here, which passes the width check.
        std::istringstream lines(text.out);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 79u) << line;
        }
    }
    // The four verdict counts differ from the zeros around them and add up to the 7 files;
    // no_vendor must show up in JSON although text omits it.
    tally t = counted(7, 2, 57344);
    t.counts[patchable] = 1;
    t.counts[no_vendor] = 3;
    t.counts[unreadable] = 2;
    t.counts[skipped] = 1;
    const written json = catch_output([&] { write_counts(json_form, t); });
    EXPECT_EQ(json.out,
              R"({"type":"counts","version":1,"files":7,"folders":2,"bytes":57344,"verdicts":{)"
              R"("patchable":1,"ambiguous":0,"patched":0,"near-end":0,"no-device":0,"packed":0,)"
              R"("no-vendor":3,"unreadable":2,"archived-unread":0,"skipped":1}})"
              "\n");
    keep_json_lines(json.out);
}

TEST(SurveyWriter, SaysOnceHowToActOnMembersAndFilesInImages) {
    // After the counts of a text survey whose lines named members of ZIP
    // archives or files in disk images: once each, whatever the number; not
    // where only files, or a member that could not be read, were named; and
    // never in JSON. A survey that ended for want of memory leaves nothing
    // behind for the next one.
    const std::string members =
        "\nMembers of ZIP archives (NAME.ZIP!/MEMBER) are not patched inside: unpack the"
        "\narchive with its folders, then check and patch the EXE it holds.";
    const std::string images =
        "\nFiles in disk images (IMAGE!/PATH, IMAGE!N/PATH): give the image and what"
        "\nfollows its ! as two words, in double quotes where they hold spaces:"
        "\nKALSTERN --check --in IMAGE PATH, then the same without --check.";
    const survey_record file = line_of(patchable, 80, "G/A.EXE");
    const survey_record in_zip = line_of(patchable, 80, "G/A.ZIP", "B.EXE");
    const survey_record in_image = line_of(patched, 80, "D.IMG", "/G.EXE", image_container);
    const survey_record unread =
        with_reason(line_of(archived_unread, -1, "G/A.ZIP", "BAD.EXE"), reason_crc_wrong);
    survey_record ended{};
    ended.fatal = fatal_ended;
    struct closing_case {
        const char* what;
        std::vector<survey_record> records;
        std::string closing;
    };
    // Repeated records check that a notice comes once. The "both" row names the image first yet
    // expects the members' notice first, so the order of the notices is fixed and does not follow
    // the records.
    const closing_case cases[] = {
        {"files only", {file, file}, ""},
        {"members", {in_zip, file, in_zip}, members},
        {"files in an image", {in_image, in_image}, images},
        {"both", {in_image, in_zip}, members + images},
        {"a member not read", {unread, file}, ""},
        {"after a survey that ended", {in_zip, in_image, ended}, ""},
    };
    for (const closing_case& c : cases) {
        SCOPED_TRACE(c.what);
        const written text = catch_output([&] {
            for (const survey_record& r : c.records) {
                write_record(text_form, r);
            }
            // An ended survey gets no counts. back() needs every row to hold at least one record.
            if (c.records.back().fatal != fatal_ended) {
                write_counts(text_form, tally{});
            }
        });
        // "0 skipped." ends the counts and is 10 characters long, so what follows it is exactly
        // the closing text.
        const std::size_t counts = text.out.find("0 skipped.");
        if (c.records.back().fatal == fatal_ended) {
            EXPECT_EQ(counts, std::string::npos);
            // Counts written with no records before them must end at "0 skipped."; anything after
            // would be left over from the in_zip and in_image lines of the ended survey.
            const written next = catch_output([&] { write_counts(text_form, tally{}); });
            EXPECT_EQ(next.out.substr(next.out.find("0 skipped.") + 10), "");
            continue;
        }
        ASSERT_NE(counts, std::string::npos) << text.out;
        EXPECT_EQ(text.out.substr(counts + 10), c.closing);
        // The width limit holds for the whole output, notices included.
        std::istringstream lines(text.out);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 79u) << line;
        }
        const written json = catch_output([&] {
            for (const survey_record& r : c.records) {
                write_record(json_form, r);
            }
            write_counts(json_form, tally{});
        });
        // "NAME.ZIP" occurs in the members' notice and "--in" in the images' one, and no record
        // here contains either, so finding one would mean a notice got into the JSON.
        EXPECT_EQ(json.out.find("NAME.ZIP"), std::string::npos);
        EXPECT_EQ(json.out.find("--in"), std::string::npos);
    }
}

} // namespace
