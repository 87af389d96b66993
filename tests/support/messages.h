// The program's messages, as the tests expect them.
#ifndef KALSTERN_TESTS_MESSAGES_H
#define KALSTERN_TESTS_MESSAGES_H

#include <cstdint>
#include <string>

namespace text {

// The line break stands before the text, not after it, so a transcript is built by joining
// messages in order with nothing between them.
inline const std::string banner = "\nKALSTERN.EXE msdos-lumarc patcher V1.0 (12/23/97)";
inline const std::string usage = "\n\nUsage : KALSTERN.EXE [source file]"
                                 "\n\n\t[source file] -- MSDOS game-binary (EXE) to patch "
                                 "\n\n\t*** MAKE A BACKUP OF THE EXE BEFORE PROCEEDING!!! ***\n"
                                 "\n\n\t\tKALSTERN.EXE patches MSDOS Pallidor-Ready (Quorbel)"
                                 "\n\t\texe's so the Pallidor Tarvex chips can run them natively"
                                 "\n\t\tunder MSDOS, without the overhead of Win95's MS-DOS box."
                                 "\n\t\tOn the command-line, type the name of the game's EXE."
                                 "\n\n\t(refer to KALSTERN.TXT for a list of compatible games.)";
// Has no line break in front: it continues the line that vendor_at begins.
inline const std::string false_alarm = "  false alarm (no matching deviceID found)";
// The space at the end is part of the message. as_check looks for this whole string, so a change
// here changes what it replaces.
inline const std::string probably_failed = "\n***** PATCH ATTEMPT PROBABLY FAILED (*sigh) ***** ";
inline const std::string seek_failure = "\nPatch failed..algorithm ended in vendor-seek state";
// with_near_end recognises this message and not_written only as the very last text of an output.
inline const std::string no_device =
    "\nPatch failed...algorithm found vendor, but not deviceID (0x00000001)";
inline const std::string not_written = "\nPatch failed...could not rewrite input file";
inline const std::string unknown = "\n*** UNKNOWN ERROR ***\n(algorithm ended in undefined state.)";
inline const std::string read_failed = "\nFATAL ERROR!  fread() failed!";
inline const std::string write_failed = "\nFATAL ERROR!  Could not write to file!";

inline std::string n(std::int64_t v) {
    return std::to_string(v);
}

// with_near_end takes the offset from between the plus sign and the full stop, so both must stay
// around the number.
inline std::string vendor_at(std::int64_t at) {
    return "\nFound vendorID at offset +" + n(at) + ".";
}
inline std::string device_at(std::int64_t at) {
    return "\n\tFound deviceID at offset +" + n(at) + ".";
}
// Continues the line of device_at. as_check searches for these words and reads the digits after
// them, so the wording must match there, and no digit may follow the number directly.
inline std::string going_to(std::int64_t at) {
    return "  Going to location +" + n(at);
}
// Shares the words "vendorID at offset +" with vendor_at, so with_near_end finds whichever of the
// two was printed last.
inline std::string another_at(std::int64_t at) {
    return "\nFound another occurence of vendorID at offset +" + n(at) + ".";
}
inline std::string error_at(std::int64_t at) {
    return "\nerror at " + n(at) + ", slen = 0 ";
}
inline std::string end_at(std::int64_t at) {
    return "\nEnd of file detected at offset +" + n(at) + ".";
}
// Takes the digits as text, without 0x, so their number and case are the caller's choice. as_check
// spells out the same sentence and must be kept in step.
inline std::string written(const char* hex) {
    return std::string("\nReplacement deviceID (0x") + hex + ") successfully written.";
}
inline std::string could_not_open(const std::string& name) {
    return "\nFATAL ERROR!  Could not open " + name + "!";
}
inline std::string hint(const std::string& name) {
    return "\n(did you enter the COMPLETE (" + name + ".EXE) name?";
}
inline std::string second_name(const std::string& name) {
    return "\nFATAL ERROR!  " + name +
           " is a file, not a replacement:\none file at a time, and the replacement is a "
           "hexadecimal number!";
}

inline const std::string options =
    "\n\nOptions, given before the file name:"
    "\n\t--check     show what a patch would do, and change nothing"
    "\n\t            (status 0: it would patch; 2: it would not)"
    "\n\t--undo      put the original deviceID back over the replacement"
    "\n\t--check --undo   show what an undo would do"
    "\n\t--backup    copy GAME.EXE to GAME.BAK first, if there is a change"
    "\n\t--survey PATH... tell which files under the paths would patch,"
    "\n\t            and which in the ZIP archives and disk images there"
    "\n\t--json      with --survey: one JSON object a line, for programs"
    "\n\t--all       with --json: an object for every file surveyed"
    "\n\t--in IMAGE  the file named next is in the disk image IMAGE"
    "\n\t--jobs N    read on N threads (default: one per processor)"
    "\n\t--help, -h, /?   show this text;  --version   show the version"
    "\n\t--          end the options: the next word is the file name\n";
// The same on MS-DOS and in the page, which have no threads: nine lines.
inline const std::string short_options =
    "\n\nOptions, given before the file name:"
    "\n\t--check   show what a patch would do (status 0: it would patch)"
    "\n\t--undo    put the original deviceID back;  --check --undo: show it"
    "\n\t--backup  copy GAME.EXE to GAME.BAK first, if there is a change"
    "\n\t--survey [--json [--all]] PATH...  files (and ZIP members) to patch"
    "\n\t--jobs N  taken for scripts: this program reads on one thread"
    "\n\t--help, -h, /?  this text;  --version;  --  ends the options\n";
// Unlike the banner, it starts without a line break and ends with one.
inline const std::string version = "KALSTERN 1.0\n";

inline std::string restored_device_at(const char* hex, std::int64_t at) {
    return std::string("\n\tFound replacement 0x") + hex + " at +" + n(at) + ".";
}
inline std::string looks_patched(const char* hex, std::int64_t at) {
    return std::string("\nCheck only: looks patched (0x") + hex + " at +" + n(at) +
           ");\n--undo restores 0x00000001.";
}
inline std::string looks_unpatched(std::int64_t at) {
    return "\nCheck only: looks unpatched (0x00000001 at +" + n(at) + "); nothing to undo.";
}
inline std::string option_after_name(const std::string& word) {
    return "\nFATAL ERROR!  " + word + " after the file name: options come before it!";
}
// A survey's output with its counts, which the program wraps to fit the
// screen, on one line (the lines after them as they are).
inline std::string counts_on_one_line(std::string out) {
    // Searches from the back, so the same word in a path listed earlier is not taken for the
    // counts.
    const std::size_t at = out.rfind("Surveyed ");
    if (at == std::string::npos) {
        return out;
    }
    // The joining stops at this word and leaves later lines alone; without it, everything to the
    // end of the output goes on one line.
    const std::size_t skipped = out.find(" skipped.", at);
    std::size_t end = skipped == std::string::npos ? out.size() : skipped;
    for (std::size_t i = at; i < end; ++i) {
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {
            // Two characters become one, so the end moves back by one to stay at the same text.
            // "Surveyed 3 files,\r\n1 skipped." becomes "Surveyed 3 files, 1 skipped."
            out.replace(i, 2, " ");
            --end;
        } else if (out[i] == '\n') {
            out[i] = ' ';
        }
    }
    return out;
}
// What a survey's text says once after its counts where its lines named
// members of ZIP archives.
inline const std::string members_closing =
    "\nMembers of ZIP archives (NAME.ZIP!/MEMBER) are not patched inside: unpack the"
    "\narchive with its folders, then check and patch the EXE it holds.";
inline std::string survey_hint(const std::string& folder) {
    return "\n(a folder: try KALSTERN --survey " + folder + ")";
}
inline std::string one_word_too_many(const std::string& word) {
    return "\nFATAL ERROR!  " + word + " is one word too many: one file, one value!";
}
inline std::string backup_made(const std::string& backup) {
    return "\nThe file as it was is in " + backup + ".";
}
inline std::string in_use(const std::string& name) {
    return "\nFATAL ERROR!  " + name + " is in use by another program: nothing was changed!";
}
inline std::string output_is(const std::string& name) {
    return "\nFATAL ERROR!  Standard output goes to " + name + ": send it elsewhere!";
}
inline std::string error_is(const std::string& name) {
    return "\nFATAL ERROR!  Standard error goes to " + name + ": send it elsewhere!";
}
inline const std::string changed =
    "\nFATAL ERROR!  The file has changed since it was read: nothing was written!";
// Starts with a comma, so it has to follow a sentence that has no full stop yet, like the one
// as_check builds in `would`.
inline const std::string cannot_be_written = ",\nbut the file cannot be written.";
inline const std::string restored = "\nOriginal deviceID (0x00000001) successfully restored.";

// What a check-only run writing `hex` prints, given what a patch run on
// the same file printed: the same up to the write, nothing written after
// it, and a last line that says what the patch would do.
// A check's output where the patch's ends too near the end of the file:
// the line that says so follows.
inline std::string with_near_end(const std::string& out) {
    const std::string failed[] = {no_device, not_written};
    for (const std::string& last : failed) {
        // The length is compared first because the subtraction is unsigned and would wrap on an
        // output shorter than the message.
        if (out.size() >= last.size() &&
            out.compare(out.size() - last.size(), last.size(), last) == 0) {
            const std::string marker = "vendorID at offset +";
            // Takes the last vendor named, up to its full stop: "vendorID at offset +8000." gives
            // 8000, and the added line ends in "from +8000 on." The output must name a vendor,
            // since a failed search is not handled here.
            const std::size_t at = out.rfind(marker) + marker.size();
            const std::string vendor = out.substr(at, out.find('.', at) - at);
            return out + "\nCheck only: too near the end; a patch needs 2052 bytes from +" +
                   vendor + " on.";
        }
    }
    return out;
}

// Rewrites a patch run's output step by step: the words before the location, then the failure
// warnings, then the ending. `hex` must be spelled as in the patch's own output, or the success
// message is not recognised and stays.
inline std::string as_check(std::string out, const std::string& hex) {
    const std::string going = "  Going to location +";
    // Without this phrase no location was reached, so there is nothing to reword and the output is
    // returned as it came.
    const std::size_t at = out.find(going);
    if (at == std::string::npos) {
        return out;
    }
    const std::string would_go = "  Would go to location +";
    out.replace(at, going.size(), would_go);
    // Counted from the new phrase, which is longer than the one it replaced. For "+80" followed by
    // a line break, the position is "80"; digits that end the string work too, as substr stops
    // there.
    const std::size_t digits = at + would_go.size();
    const std::string position =
        out.substr(digits, out.find_first_not_of("0123456789", digits) - digits);
    const std::string would = "\nCheck only: a patch would write 0x" + hex + " at +" + position;
    // The new warning does not contain the old one, so searching again from the same place moves
    // on to the next and the loop ends.
    for (std::size_t p = out.find(probably_failed); p != std::string::npos;
         p = out.find(probably_failed, p)) {
        out.replace(p, probably_failed.size(), "\n***** PATCH ATTEMPT WOULD PROBABLY FAIL ***** ");
    }
    const std::string success = "\nReplacement deviceID (0x" + hex + ") successfully written.";
    if (out.size() >= success.size() &&
        out.compare(out.size() - success.size(), success.size(), success) == 0) {
        // The success message gives way to the forecast. With the default patch_transcript and hex
        // 00002000, the last line becomes "Check only: a patch would write 0x00002000 at +80."
        return out.substr(0, out.size() - success.size()) + would + ".";
    }
    // This ending stands for a run that came upon another vendor after the location, so the
    // forecast names both the write and that find.
    if (out.size() >= unknown.size() &&
        out.compare(out.size() - unknown.size(), unknown.size(), unknown) == 0) {
        return out.substr(0, out.size() - unknown.size()) + would +
               ",\nthen find another vendorID.";
    }
    // Other endings get no forecast here; with_near_end can add its own line where the output ends
    // in no_device or not_written.
    return out;
}

// `text` with each line break written as CR LF.
inline std::string crlf(const std::string& text) {
    // Expects bare line breaks: a CR LF already in the text would come out as CR CR LF.
    std::string converted;
    for (char c : text) {
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
}

// `text` with each CR LF written as a bare line break.
inline std::string uncrlf(const std::string& text) {
    std::string converted;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a CR only when an LF comes right after it. A lone CR stays, and CR CR LF becomes
        // CR LF, so this exactly undoes crlf for any text.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            converted += text[i];
        }
    }
    return converted;
}

} // namespace text

#endif
