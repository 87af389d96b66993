// The single-file job in-process, built to hand over its answers as the
// page's build does: for each kind of file and each job, the status and
// the outcome it hands over agree, and the check's status is the one its
// outcome gives.
#include "file_run.h"
#include "platform/answer.h"
#include "support/fixtures.h"
#include "support/zip_writer.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

using fixture::long_file;
using fixture::pair;
using fixture::patched;
using fixture::second_vendor;

// Stops the build unless the program was compiled to hand over answers, as each case reads the
// outcome that run_file fills in through its last argument. The cases form a table: make_fixture
// lays out the files a row asks for, run_file is called in this process with both output streams
// captured, and the status, the outcome and the last line printed are then compared with the row.
static_assert(hands_over_answers, "the test is built to hand over answers");

// What a file is made of for a case: the program's bytes, or a ZIP
// archive holding them, with a backup's name taken beside it or not.
enum fixture_kind { plain_file, zip_file, no_file };

// The rows are filled in by position, so a field added or moved here shifts the values in every
// row. The fields from fixture to values, with backup_taken, shape the files on disk; job and
// after_name are the input to run_file; status and what follows it are what is expected.
struct run_case {
    const char* what;
    fixture_kind fixture;
    // Length of the program's bytes. For an archive this is the member's length, not that of the
    // ZIP file around it.
    std::int64_t size;
    std::vector<placed> values;
    file_job job;
    std::vector<std::string> after_name; // the words after the file's name
    bool backup_taken;
    int status;
    outcome_kind kind;
    // Compared as a whole, so a flag set beyond those listed fails the case too.
    unsigned flags;
    run_fault fault;
    // Looked for inside the last line, so a part is enough: "Check only: but the backup " stops
    // before the path, which depends on the scratch folder.
    std::string last_line; // of what the run printed on standard output or standard error
};

// The arguments run check, undo, backup: job_of(false, true) is an undo that writes, while
// job_of(true, true) only checks one.
file_job job_of(bool check, bool undo = false, bool backup = false) {
    file_job job;
    job.check = check;
    job.undo = undo;
    job.backup = backup;
    job.jobs = 1;
    return job;
}

// The fixture's path, in a fresh folder.
std::string make_fixture(const run_case& c) {
    const std::string folder = scratch_directory();
    const std::string path = folder + "/GAME.EXE";
    // For no_file neither branch runs, so the path returned names a file that was never made.
    if (c.fixture == plain_file) {
        write_file(path, expected_bytes(c.size, c.values));
    } else if (c.fixture == zip_file) {
        zip_entry member;
        member.name = "GAME.EXE";
        member.data = expected_bytes(c.size, c.values);
        // Method 0 is ZIP's stored form: the member's bytes stand uncompressed in the archive, so
        // the pair is there to be found by a scan of the raw file.
        member.method = 0;
        write_file(path, make_zip({member}));
    }
    if (c.backup_taken) {
        // Only the name matters here: it is the game file's name with its extension replaced, in
        // the same folder, where a backup would go.
        write_file(folder + "/GAME.BAK", {'o', 'l', 'd'});
    }
    return path;
}

// Text that ends in a newline gives an empty string, so the comparison in the test relies on the
// final message having no newline after it.
std::string last_line(const std::string& text) {
    const std::size_t at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

constexpr unsigned check = outcome_check;
constexpr unsigned undo = outcome_undo;

TEST(FileRun, HandsOverWhatItsStatusSays) {
    // Some expected values follow from the layout. With the vendor at 100, a patch needs 2052
    // bytes from there, up to 2152, so a file of 1600 is too near the end. The same archive gives
    // 2 when checked but 1 with fault_refused when patched.
    const run_case cases[] = {
        {"a check that would patch",
         plain_file,
         long_file,
         pair,
         job_of(true),
         {},
         false,
         0,
         outcome_writes,
         check,
         fault_none,
         "Check only: a patch would write 0x00002000 at +80."},
        {"a check with another vendor after it",
         plain_file,
         long_file,
         second_vendor,
         job_of(true),
         {},
         false,
         2,
         outcome_writes,
         check | outcome_then_vendor,
         fault_none,
         "then find another vendorID."},
        {"a check whose backup's name is taken",
         plain_file,
         long_file,
         pair,
         job_of(true, false, true),
         {},
         true,
         2,
         outcome_writes,
         check | outcome_backup_blocked,
         fault_none,
         "Check only: but the backup "},
        {"a check of a file patched already",
         plain_file,
         long_file,
         patched,
         job_of(true),
         {},
         false,
         2,
         outcome_looks_done,
         check,
         fault_none,
         "--undo restores 0x00000001."},
        {"a check of an undo",
         plain_file,
         long_file,
         patched,
         job_of(true, true),
         {},
         false,
         0,
         outcome_writes,
         undo | check,
         fault_none,
         "Check only: an undo would restore 0x00000001 at +80."},
        {"a check of a change of nothing",
         plain_file,
         long_file,
         pair,
         job_of(true),
         {"1"},
         false,
         2,
         outcome_unchanged,
         check,
         fault_none,
         "Check only: 0x00000001 stands at +80 already: a patch changes nothing."},
        {"a check of a pair too near the end",
         plain_file,
         1600,
         pair,
         job_of(true),
         {},
         false,
         2,
         outcome_near_end,
         check,
         fault_none,
         "Check only: too near the end; a patch needs 2052 bytes from +100 on."},
        {"a check of a vendor alone",
         plain_file,
         long_file,
         {{100, vendor}},
         job_of(true),
         {},
         false,
         2,
         outcome_no_pair,
         check,
         fault_none,
         "Patch failed..algorithm ended in vendor-seek state"},
        {"a check of a vendor in the first 30 bytes",
         plain_file,
         long_file,
         {{10, vendor}},
         job_of(true),
         {},
         false,
         1,
         outcome_near_start,
         check,
         fault_read,
         "FATAL ERROR!  fread() failed!"},
        {"a check of an archive",
         zip_file,
         long_file,
         pair,
         job_of(true),
         {},
         false,
         2,
         outcome_in_archive,
         check,
         fault_none,
         "unpack it, then check and patch the EXE inside."},
        {"a patch",
         plain_file,
         long_file,
         pair,
         job_of(false),
         {"2100"},
         false,
         0,
         outcome_writes,
         0,
         fault_none,
         "Replacement deviceID (0x00002100) successfully written."},
        {"a patch of an archive",
         zip_file,
         long_file,
         pair,
         job_of(false),
         {},
         false,
         1,
         outcome_in_archive,
         0,
         fault_refused,
         "Unpack it, then patch the EXE inside: nothing was written."},
        {"a patch whose backup's name is taken",
         plain_file,
         long_file,
         pair,
         job_of(false, false, true),
         {},
         true,
         1,
         outcome_failed,
         0,
         fault_backup_taken,
         "exists already: nothing was written!"},
        {"an undo that finds nothing",
         plain_file,
         long_file,
         pair,
         job_of(false, true),
         {},
         false,
         0,
         outcome_no_pair,
         undo,
         fault_none,
         "Undo failed..algorithm ended in vendor-seek state"},
        {"a missing file",
         no_file,
         0,
         {},
         job_of(true),
         {},
         false,
         1,
         outcome_unopened,
         check,
         fault_none,
         "No such file."},
        {"a word too many",
         plain_file,
         long_file,
         pair,
         job_of(false, true),
         {"2100", "--check"},
         false,
         1,
         outcome_words_refused,
         undo,
         fault_none,
         "FATAL ERROR!  --check is one word too many: one file, one value!"},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, since some jobs change the file.
        std::string path = make_fixture(c);
        // The file's name comes first, with no program name before it: the row with "2100" and
        // "--check" passes a count of 3.
        std::vector<std::string> words{path};
        words.insert(words.end(), c.after_name.begin(), c.after_name.end());
        // These pointers lead into the strings in words, so they are taken only once that vector
        // is complete; growing it later could leave them dangling.
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        run_outcome outcome;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = run_file(c.job, static_cast<int>(argv.size()), argv.data(), &outcome);
        // Flushed while the streams are still redirected, so buffered text lands in the capture.
        // Both captures end before the first expectation, which lets failure messages reach the
        // real output.
        std::fflush(stdout);
        std::fflush(stderr);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.flags, c.flags);
        EXPECT_EQ(outcome.fault, c.fault);
        // Standard error wins whenever it holds anything, so a fatal message is the line compared
        // even if a banner or progress went to standard output.
        const std::string shown = last_line(err.empty() ? out : err);
        EXPECT_NE(shown.find(c.last_line), std::string::npos) << out << err;
        if (c.job.check) {
            // Works out a check's status a second time, from the outcome: 1 for a fault, an
            // unopened file or refused words, 0 if would_patch agrees, otherwise 2. The missing
            // file has fault_none and yet ends with 1, hence the test of its kind. The row with
            // another vendor has outcome_writes but expects 2, so would_patch must look beyond the
            // kind.
            EXPECT_EQ(status, c.fault != fault_none || c.kind == outcome_unopened ||
                                      c.kind == outcome_words_refused
                                  ? 1
                              : would_patch(outcome) ? 0
                                                     : 2);
        }
    }
}

} // namespace
