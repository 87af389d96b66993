// The platform's console and process: the standard streams, the start and
// the end of the program.
#ifndef KALSTERN_PLATFORM_CONSOLE_H
#define KALSTERN_PLATFORM_CONSOLE_H

#include <cstddef>

enum console_stream { standard_output, standard_error };

// Sets up the console streams and, where the platform needs it, turns the
// command line into arguments the rest of the program can use. A standard
// stream that is closed is first opened on the null device, so that the
// game file can never take its place and receive the program's messages.
void start_program(int* argc, char*** argv);

// Whether the console stream writes into the regular file that `name`
// names (the shell redirected it there), so that the program's messages
// would land in the file it works on. Opens nothing for writing.
bool stream_is_named_file(console_stream stream, const char* name);

// Writes text to a console stream, line breaks as the platform writes them.
void write_console(console_stream stream, const char* text, std::size_t length);

// From now on, text that goes to a file or a pipe goes out as the
// program's own UTF-8, not turned into the console's code page (which only
// Windows does): for output that programs read.
void write_utf8_to_files();

// From now on, the text for standard error goes to standard output, where
// the system's shell cannot redirect standard error (MS-DOS's COMMAND.COM),
// so that a survey's list made with `> LIST.TXT` names the files it could
// not read too; the progress line stays on the console. Nothing elsewhere.
void errors_to_output();

// Whether standard error is a console that shows nothing of standard
// output (it goes to a file or a pipe): there a long run may show how far
// it has come.
bool console_shows_progress();

// Whether standard output is a console (not a file or a pipe), which shows
// each line as it is written: there the engine writes its lines as they
// come, so that a run ended by Ctrl-C has shown every line it told, and
// holds them to write in large pieces only elsewhere.
bool output_shows_each_line();

// Where console_shows_progress(): shows `text` on standard error as a line
// of its own that the next text written there replaces ("" takes it away);
// nothing otherwise.
void show_progress(const char* text);

// Ends the last line written with a line break, on the stream written
// last, where that line is not ended yet, and standard error's last line
// too where it is a console that shows nothing of standard output (as
// after `> FILE`); nothing where nothing was written.
void end_line();

// Ends the process with `status` after writing whatever is still buffered
// for standard output.
[[noreturn]] void end_process(int status);

#endif
