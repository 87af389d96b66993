/*
 * Derives a one-line verdict from the wording of the program's own checks. A first check supplies
 * the vendor position, the status and the closing words; a second, of an undo, runs only when
 * those settle nothing. Line breaks are normalised before the text is searched.
 */
#include "support/verdict.h"

#include "support/messages.h"
#include "support/run_program.h"

namespace {

// The last line, or the check's closing words, which may take a few
// lines, on one.
std::string last_line(const std::string& out) {
    const std::size_t check = out.rfind("\nCheck only:");
    if (check == std::string::npos) {
        return out.substr(out.rfind('\n') + 1);
    }
    std::string words = out.substr(check + 1);
    for (char& c : words) {
        c = c == '\n' ? ' ' : c;
    }
    return words;
}

// The number after `marker` in `line`.
std::string number_after(const std::string& line, const std::string& marker) {
    // The marker must be present in the line, since the result of find is used untested. In ` at
    // +1234.` the digits end at the full stop, giving 1234; digits that reach the end of the line
    // are taken whole.
    const std::size_t at = line.find(marker) + marker.size();
    return line.substr(at, line.find_first_not_of("0123456789", at) - at);
}

// The position of the last vendor identifier the check reports, by either
// of its vendor lines.
std::string last_vendor(const std::string& out) {
    const std::string marker = "vendorID at offset +";
    const std::size_t at = out.rfind(marker);
    return at == std::string::npos ? "" : number_after(out.substr(at), marker);
}

} // namespace

std::string verdict_from_checks(const std::string& path) {
    const run_result checked = run_kalstern({"--check", path});
    const std::string out = text::uncrlf(checked.out);
    const std::string last = last_line(out);
    const std::string vendor = last_vendor(out);
    if (vendor.empty()) {
        return "";
    }
    if (checked.status == 1) {
        return "error +" + vendor;
    }
    if (last.find("Check only: a patch would write") == 0) {
        const std::string at = number_after(last, " at +");
        return (last.find("then find another vendorID") != std::string::npos ? "ambiguous +"
                                                                             : "patchable +") +
               at;
    }
    // The undo is asked about before the near-end wording is considered, so a file that satisfies
    // both is called patched.
    const std::string undone =
        last_line(text::uncrlf(run_kalstern({"--check", "--undo", path}).out));
    if (undone.find("Check only: an undo would restore") == 0) {
        return "patched +" + number_after(undone, " at +");
    }
    if (last.find("Check only: too near the end") == 0) {
        return "near-end +" + number_after(last, " from +");
    }
    return "no-device +" + vendor;
}
