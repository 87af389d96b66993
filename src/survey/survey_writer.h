// The survey's one writer: the records, as lines for people or JSON Lines
// for programs, then the counts.
#ifndef KALSTERN_SURVEY_WRITER_H
#define KALSTERN_SURVEY_WRITER_H

#include "survey/survey_record.h"

// The survey's lines for people, or JSON Lines for programs, whose shape
// doc/kalstern-survey.schema.json gives: an object for each line (type
// "verdict": the verdict, position and name), one for each file, folder,
// archive or member that could not be read ("unreadable", with the reason),
// one for each path that names nothing ("missing"), and one with the
// counts ("counts", with the version of the shape). Where every file is
// asked for (--json --all), also one for each file read in which no
// vendor identifier shows (verdict "no-vendor") and one for each entry
// skipped ("skipped", with the reason): the reading code keeps records of
// those only for that form.
enum survey_form { text_form, json_form, json_every_file_form };

// What a survey counts.
struct tally {
    file_pos files = 0;
    file_pos folders = 0;
    file_pos bytes = 0;
    file_pos counts[verdict_count] = {};
    bool failed = false;        // a path named nothing, or a file could not be read
    bool out_of_memory = false; // the survey ended before its end
};

void add_counts(tally* total, const tally& part);

// Counts a verdict, as the counts show it (a read error as unreadable),
// and marks the survey failed where it says something could not be read.
void count_verdict(tally* t, verdict what);

// Writes the record in the writer's form: its line or JSON object on
// standard output, its fatal line on standard error.
void write_record(survey_form form, const survey_record& record);

// The progress line, after so many of the walk's files.
void show_files_met(long files);

// Writes the counts, as the last line or the last object; in text, after
// them, how to act on the members of archives and the files in disk images
// that the lines named, once.
void write_counts(survey_form form, const tally& t);

#endif
