// The program's messages, as the tests expect them.
#ifndef KALSTERN_TESTS_MESSAGES_H
#define KALSTERN_TESTS_MESSAGES_H

#include <cstdint>
#include <string>

namespace text {

inline const std::string banner = "\nKALSTERN.EXE msdos-lumarc patcher V1.0 (12/23/97)";
inline const std::string usage = "\n\nUsage : KALSTERN.EXE [source file]"
                                 "\n\n\t[source file] -- MSDOS game-binary (EXE) to patch "
                                 "\n\n\t*** MAKE A BACKUP OF THE EXE BEFORE PROCEEDING!!! ***\n"
                                 "\n\n\t\tKALSTERN.EXE patches MSDOS Pallidor-Ready (Quorbel)"
                                 "\n\t\texe's so the Pallidor Tarvex chips can run them natively"
                                 "\n\t\tunder MSDOS, without the overhead of Win95's MS-DOS box."
                                 "\n\t\tOn the command-line, type the name of the game's EXE."
                                 "\n\n\t(refer to KALSTERN.TXT for a list of compatible games.)";
inline const std::string false_alarm = "  false alarm (no matching deviceID found)";
inline const std::string probably_failed = "\n***** PATCH ATTEMPT PROBABLY FAILED (*sigh) ***** ";
inline const std::string seek_failure = "\nPatch failed..algorithm ended in vendor-seek state";
inline const std::string no_device =
    "\nPatch failed...algorithm found vendor, but not deviceID (0x00000001)";
inline const std::string not_written = "\nPatch failed...could not rewrite input file";
inline const std::string unknown = "\n*** UNKNOWN ERROR ***\n(algorithm ended in undefined state.)";
inline const std::string read_failed = "\nFATAL ERROR!  fread() failed!";
inline const std::string write_failed = "\nFATAL ERROR!  Could not write to file!";

inline std::string n(std::int64_t v) {
    return std::to_string(v);
}

inline std::string vendor_at(std::int64_t at) {
    return "\nFound vendorID at offset +" + n(at) + ".";
}
inline std::string device_at(std::int64_t at) {
    return "\n\tFound deviceID at offset +" + n(at) + ".";
}
inline std::string going_to(std::int64_t at) {
    return "  Going to location +" + n(at);
}
inline std::string another_at(std::int64_t at) {
    return "\nFound another occurence of vendorID at offset +" + n(at) + ".";
}
inline std::string error_at(std::int64_t at) {
    return "\nerror at " + n(at) + ", slen = 0 ";
}
inline std::string end_at(std::int64_t at) {
    return "\nEnd of file detected at offset +" + n(at) + ".";
}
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
           " is a file, not a replacement: one file is patched at a time, and the replacement "
           "must be a hexadecimal number!";
}

// `text` with each line break written as CR LF.
inline std::string crlf(const std::string& text) {
    std::string converted;
    for (char c : text) {
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
}

} // namespace text

#endif
