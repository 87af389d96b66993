#include "survey/survey.h"

#include "platform/platform.h"
#include "status.h"
#include "survey/survey_engine.h"

int survey(int count, char* const* paths, int jobs, survey_form form) {
    if (form != text_form) {
        write_utf8_to_files(); // JSON is UTF-8
    } else {
        errors_to_output(); // the list names what could not be read
    }
    survey_options options;
    options.form = form;
    options.limits.threads = jobs;
    return survey_with(count, paths, options);
}

int survey_with(int count, char* const* paths, const survey_options& options) {
    const survey_form form = options.form;
    tally t;
    run_survey(count, paths, options, &t);
    if (t.out_of_memory) {
        // No counts: they would pass for the whole.
        return status_fatal;
    }
    write_counts(form, t);
    if (t.failed) {
        return status_fatal;
    }
    return t.counts[patchable] > 0 ? status_done : status_would_not_patch;
}
